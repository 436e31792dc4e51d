// Both path rule sets, whatever platform runs the tests: the Windows one keeps
// drive and share roots and treats "\" as a separator while cleaning and
// joining; the POSIX one cleans on "/" alone.
#include <gtest/gtest.h>

#include "platform/paths.h"

namespace quorvel {
namespace {

constexpr PathRules kPosix = PathRules::Posix;
constexpr PathRules kWindows = PathRules::Windows;

struct OneArgCase {
    PathRules rules;
    std::string path;
    std::string want;
};

std::string rulesName(PathRules r) { return r == kWindows ? "windows" : "posix"; }

// baseName drops trailing separators before taking the last element, so "/tmp/work/" gives "work".
// A path made only of separators gives a single root separator, which Windows writes as "\" even
// when the input is "/". An empty path gives ".". A backslash ends an element under POSIX too, so
// "dir\clip.mp4" gives "clip.mp4".
TEST(PathRules, BaseNameEndsAtEitherSeparatorUnderBothRules) {
    const OneArgCase cases[] = {
        {kPosix, "", "."},
        {kPosix, "clip.mp4", "clip.mp4"},
        {kPosix, "/tmp/work/clip.mp4", "clip.mp4"},
        {kPosix, "dir\\clip.mp4", "clip.mp4"},
        {kPosix, "/tmp/work/", "work"},
        {kPosix, "/", "/"},
        {kPosix, "///", "/"},
        {kWindows, "C:\\a\\vidéo.mp4", "vidéo.mp4"},
        {kWindows, "C:/a/b.txt", "b.txt"},
        {kWindows, "C:\\a\\", "a"},
        {kWindows, "\\", "\\"},
        {kWindows, "/", "\\"},
    };
    // Each failure message names the rule set and the input path, so a failing row can be found in
    // the table.
    for (const auto& c : cases) EXPECT_EQ(baseName(c.path, c.rules), c.want) << rulesName(c.rules) << " " << c.path;
}

// extension takes no rule set. The dot must come after the last "/" or "\", so "dir.x/clip" and
// "C:\a.b\c" have none. A leading dot (".mp4") or a trailing one ("clip.") still counts, and
// "a.b.webm" yields only ".webm".
TEST(PathRules, ExtensionIsTakenFromTheLastElementOnly) {
    const struct {
        std::string path, want;
    } cases[] = {
        {"clip.mp4", ".mp4"},     {"a.b.webm", ".webm"}, {"clip", ""},        {".mp4", ".mp4"},
        {"clip.", "."},           {"dir.x/clip", ""},    {"C:\\a.b\\c", ""},  {"dir/a.b\\c.mkv", ".mkv"},
    };
    for (const auto& c : cases) EXPECT_EQ(extension(c.path), c.want) << c.path;
}

// The result is cleaned, so "//" and "/./" collapse. Under Windows, forward slashes come back as
// backslashes, and a drive or share root is kept whole with its trailing backslash: "C:\a" gives
// "C:\", and a file directly in a share gives "\\srv\share\". A path with no separator gives ".".
TEST(PathRules, DirNameKeepsRoots) {
    const OneArgCase cases[] = {
        {kPosix, "clip.mp4", "."},
        {kPosix, "/clip.mp4", "/"},
        {kPosix, "/tmp/work/clip.mp4", "/tmp/work"},
        {kPosix, "/tmp//work/./clip.mp4", "/tmp/work"},
        {kPosix, "a/b/", "a/b"},
        // A backslash ends the last element, but the rest is cleaned on "/" alone.
        {kPosix, "C:\\a\\b.txt", "C:\\a"},
        {kWindows, "clip.mp4", "."},
        {kWindows, "C:\\a", "C:\\"},
        {kWindows, "C:\\a\\b.txt", "C:\\a"},
        {kWindows, "C:/a/b.txt", "C:\\a"},
        {kWindows, "\\\\srv\\share\\x.zip", "\\\\srv\\share\\"},
        {kWindows, "\\\\srv\\share\\dir\\x.zip", "\\\\srv\\share\\dir"},
        {kWindows, "\\x.zip", "\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(dirName(c.path, c.rules), c.want) << rulesName(c.rules) << " " << c.path;
}

// ".." removes the element before it. At a root, ".." is dropped: "/../x" gives "/x". In a
// relative path with nothing left to remove, ".." stays: "a/../.." gives "..". A drive with no
// backslash keeps "C:" and turns an empty remainder into ".", so "C:a\.." gives "C:.". A leading
// "//" is a share root only under Windows; POSIX folds it to one slash.
TEST(PathRules, CleanResolvesDotsWithoutClimbingAboveARoot) {
    const OneArgCase cases[] = {
        {kPosix, "", "."},
        {kPosix, ".", "."},
        {kPosix, "a//b/./c/..", "a/b"},
        {kPosix, "/../x", "/x"},
        {kPosix, "../x/..", ".."},
        {kPosix, "a/../..", ".."},
        {kPosix, "//srv/share/x/", "/srv/share/x"},
        {kPosix, "a\\..\\b", "a\\..\\b"},  // a backslash is an ordinary character here
        {kPosix, "C:/x", "C:/x"},
        {kWindows, "a\\..\\b", "b"},
        {kWindows, "a/b\\c", "a\\b\\c"},
        {kWindows, "C:\\a\\..\\..\\b", "C:\\b"},
        {kWindows, "C:", "C:."},
        {kWindows, "C:a\\..", "C:."},
        {kWindows, "C:\\", "C:\\"},
        {kWindows, "\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
        {kWindows, "//srv/share/x/", "\\\\srv\\share\\x"},
        {kWindows, "\\..\\x", "\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path, c.rules), c.want) << rulesName(c.rules) << " " << c.path;
}

// An empty side adds nothing, and two empty sides give "" rather than ".". Otherwise the parts are
// joined and cleaned, so ".." in the second part climbs out of the first: "/tmp/work" + "../x.zip"
// gives "/tmp/x.zip". Climbing stops at a drive root: "C:\out" + "..\..\x.zip" gives "C:\x.zip".
TEST(PathRules, JoinPutsOneSeparatorBetweenAndCleans) {
    const struct {
        PathRules rules;
        std::string a, b, want;
    } cases[] = {
        {kPosix, "", "", ""},
        {kPosix, "/tmp", "", "/tmp"},
        {kPosix, "", "../x", "../x"},
        {kPosix, "/tmp", "x.zip", "/tmp/x.zip"},
        {kPosix, "/tmp/", "a/b.zip", "/tmp/a/b.zip"},
        {kPosix, "/tmp/work", "../x.zip", "/tmp/x.zip"},
        {kPosix, "/tmp", "a\\b.zip", "/tmp/a\\b.zip"},
        {kWindows, "C:\\", "x.zip", "C:\\x.zip"},
        {kWindows, "C:\\out\\", "x.zip", "C:\\out\\x.zip"},
        {kWindows, "C:/out", "a/b.zip", "C:\\out\\a\\b.zip"},
        {kWindows, "\\\\srv\\share", "x.zip", "\\\\srv\\share\\x.zip"},
        {kWindows, "C:\\out", "..\\..\\x.zip", "C:\\x.zip"},
        {kWindows, "", "C:/x", "C:\\x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.a, c.b, c.rules), c.want) << rulesName(c.rules) << " " << c.a << " + " << c.b;
}

// A device name is refused as the whole stem before the first dot, in any case ("con.tar.gz") and
// with a trailing space ("CON .zip"). A longer word ("CONSOLE") or an out-of-range number
// ("COM10", "LPT0") passes. Also refused: 256 characters where 255 pass, empty, "." and "..",
// separators, ":", wildcard and quote characters, control characters, a trailing dot or space, and
// the byte 0xff.
TEST(PathRules, PortableFileNamesFollowTheWindowsRulesEverywhere) {
    const struct {
        std::string name;
        bool portable;
    } cases[] = {
        {"videos.zip", true},
        {"caf\u00e9 'q'; x=.zip", true},
        {"CONSOLE.zip", true},
        {"COM10.zip", true},
        {"LPT0", true},
        {" lead.zip", true},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"CON", false},
        {"CON.zip", false},
        {"con.tar.gz", false},
        {"nul.zip", false},
        {"aux.zip", false},
        {"Prn", false},
        {"COM1", false},
        {"lpt9.zip", false},
        {"COM\u00b9.zip", false},
        {"CON .zip", false},
        {"conin$", false},
        {"a.zip:stream", false},
        {"?*<>\"|", false},
        {"v?.zip", false},
        {"a\\b.zip", false},
        {"a/b.zip", false},
        {"videos.zip.", false},
        {"videos.zip ", false},
        {"tab\t.zip", false},
        {"del\x7f.zip", false},
        {"bad\xff.zip", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPortableFileName(c.name), c.portable) << c.name;
}

TEST(PathRules, NumberedNamesKeepTheExtensionAndFitInAName) {
    EXPECT_EQ(numberedFileName("videos.zip", 2), "videos (2).zip");
    EXPECT_EQ(numberedFileName("my.videos.zip", 13), "my.videos (13).zip");
    EXPECT_EQ(numberedFileName("archive", 3), "archive (3)");
    // Cut on a character's first byte, never inside one.
    std::string wide = "xx";
    for (int i = 0; i < 125; ++i) wide += "\u00e9";
    const std::string numbered = numberedFileName(wide + ".zip", 2);
    EXPECT_LE(numbered.size(), kMaxFileNameBytes);
    EXPECT_TRUE(numbered.ends_with(" (2).zip"));
    EXPECT_TRUE(isPortableFileName(numbered)) << numbered;
}

}  // namespace
}  // namespace quorvel
