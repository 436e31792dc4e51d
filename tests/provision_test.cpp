/*
 * Tests ensureYtdlp, which writes the embedded yt-dlp bytes into a folder under a cache location
 * and returns the file's path, and the tool lookup, which checks the executable's own folder
 * before the search path. Each case points XDG_CACHE_HOME, HOME, TMPDIR or PATH at a fresh
 * temporary folder through ScopedEnv, so everything read or written stays inside that folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/paths.h"
#include "support/build_paths.h"
#include "support/child_run.h"
#include "support/test_env.h"
#include "tools/provision.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The first call creates the folder and a file holding exactly the embedded bytes, executable by
// its owner. The second call finds the file and leaves it alone, which shows as the backdated
// write time surviving.
TEST(EnsureYtdlp, FirstCallWritesTheEmbeddedBytesAndLaterCallsWriteNothing) {
    test::TempDir box;
    ScopedEnv cache("XDG_CACHE_HOME", joinPath(box.path, "cache"));
    const std::string expected = joinPath(box.path, "cache/quorvel-ytdl/yt-dlp");

    auto first = ensureYtdlp();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, expected);
    const std::string written = test::readFile(expected);
    EXPECT_EQ(written.size(), ytdlpBinary().size());
    EXPECT_TRUE(written == ytdlpBinary());
    // The written file also matches the file named by QUORVEL_YTDLP_EMBEDDED, byte for byte.
    EXPECT_TRUE(written == test::readFile(QUORVEL_YTDLP_EMBEDDED));
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Written under a temporary name and renamed: nothing else is left in the folder.
    size_t entries = 0;
    // Files and folders both count, so a leftover temporary file would make the total 2.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(toFsPath(dirName(expected)))) ++entries;
    EXPECT_EQ(entries, 1u);

    // No rewrite done now could set a time a day in the past, so an unchanged stamp after the
    // second call proves nothing was written.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(expected, stamp);
    auto second = ensureYtdlp();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, expected);
    EXPECT_EQ(fs::last_write_time(expected), stamp);
}

// Only existence decides: a file with other contents, and even a folder at the file's path, is
// returned unchanged.
TEST(EnsureYtdlp, AnyEntryAlreadyThereIsUsedUnchanged) {
    test::TempDir box;
    ScopedEnv cache("XDG_CACHE_HOME", box.path);
    const std::string folder = joinPath(box.path, "quorvel-ytdl");
    const std::string file = joinPath(folder, "yt-dlp");
    ASSERT_TRUE(createDirectories(folder));
    ASSERT_TRUE(writeWholeFile(file, "another version", 0600));
    auto r = ensureYtdlp();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, file);
    EXPECT_EQ(test::readFile(file), "another version");

    ASSERT_TRUE(removeFile(file));
    ASSERT_TRUE(createDirectories(file));
    r = ensureYtdlp();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, file);
}

// A folder made beforehand does not stop the write, and the file that results is the full embedded
// size.
TEST(EnsureYtdlp, ExistingFolderWithoutTheFileGetsTheFile) {
    test::TempDir box;
    ScopedEnv cache("XDG_CACHE_HOME", box.path);
    ASSERT_TRUE(createDirectories(joinPath(box.path, "quorvel-ytdl")));
    auto r = ensureYtdlp();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(statPath(*r)->size, ytdlpBinary().size());
}

// With neither variable set, or with XDG_CACHE_HOME relative, the folder goes under TMPDIR. HOME
// is unset in both cases, so no base other than TMPDIR is available.
TEST(EnsureYtdlp, TemporaryFolderWhenNoCacheFolderCanBeNamed) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
    };
    const Case cases[] = {
        {"neither variable", std::nullopt, std::nullopt},
        {"relative XDG_CACHE_HOME", "relative/cache", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir box;
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        ScopedEnv tmp("TMPDIR", box.path);
        auto r = ensureYtdlp();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, joinPath(box.path, "quorvel-ytdl/yt-dlp"));
        EXPECT_TRUE(statPath(*r));
    }
}

// A regular file where the cache folder should be makes mkdir fail. The error text is the
// operation, the path and the system's ENOTDIR message.
TEST(EnsureYtdlp, UncreatableFolderGivesThePlatformError) {
    test::TempDir box;
    const std::string blocker = joinPath(box.path, "not-a-folder");
    ASSERT_TRUE(writeWholeFile(blocker, "x", 0644));
    ScopedEnv cache("XDG_CACHE_HOME", blocker);
    auto r = ensureYtdlp();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "mkdir " + blocker + ": Not a directory");
}

// The lookups beside the executable run in a copy of a small probe program,
// so the files next to it are this test's own.
TEST(ToolLookup, BesideTheExecutableFirstThenTheSearchPath) {
    // The probe is run with the names ffmpeg.exe and ffmpeg. It prints one line per findTool
    // lookup and one for autoCookiesFile, with an empty value when nothing is found.
    struct Case {
        const char* name;
        std::vector<std::string> beside;       // entries next to the probe ("/" at the end: a folder)
        std::vector<std::string> onPath;       // executables in the one PATH folder
        std::vector<std::string> plainOnPath;  // non-executable files there
        std::string expected;                  // the probe's output; @ is the probe's folder, % the PATH folder
    };
    // On PATH only an executable counts, so the plain ffmpeg.exe in the second case is not found.
    // Beside the probe any entry counts, including a folder named ffmpeg.exe or cookies.txt.
    const Case cases[] = {
        {"nothing anywhere", {}, {}, {}, "findTool ffmpeg.exe: \nfindTool ffmpeg: \nautoCookiesFile: \n"},
        {"on the search path only", {}, {"ffmpeg"}, {"ffmpeg.exe"},
         "findTool ffmpeg.exe: \nfindTool ffmpeg: %/ffmpeg\nautoCookiesFile: \n"},
        {"beside wins over the path, any kind of entry counts", {"ffmpeg.exe/", "cookies.txt/"}, {"ffmpeg.exe", "ffmpeg"}, {},
         "findTool ffmpeg.exe: @/ffmpeg.exe\nfindTool ffmpeg: %/ffmpeg\nautoCookiesFile: @/cookies.txt\n"},
        {"a cookies file", {"cookies.txt", "ffmpeg"}, {}, {},
         "findTool ffmpeg.exe: \nfindTool ffmpeg: @/ffmpeg\nautoCookiesFile: @/cookies.txt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir box;
        const std::string bin = joinPath(box.path, "app dir");
        const std::string pathDir = joinPath(box.path, "path");
        ASSERT_TRUE(createDirectories(bin));
        ASSERT_TRUE(createDirectories(pathDir));
        const std::string probe = joinPath(bin, "probe");
        fs::copy_file(QUORVEL_TOOL_LOOKUP_PROBE, probe);
        for (const auto& e : c.beside) {
            if (e.ends_with('/'))
                ASSERT_TRUE(createDirectories(joinPath(bin, e)));
            else
                ASSERT_TRUE(writeWholeFile(joinPath(bin, e), "", 0644));
        }
        for (const auto& e : c.onPath) ASSERT_TRUE(writeWholeFile(joinPath(pathDir, e), "#!/bin/sh\n", 0755));
        for (const auto& e : c.plainOnPath) ASSERT_TRUE(writeWholeFile(joinPath(pathDir, e), "", 0644));

        // PATH holds only the one folder, so nothing installed on the system can answer the
        // lookups.
        ScopedEnv path("PATH", pathDir);
        auto run = runCollecting(ChildCommand{probe, {"ffmpeg.exe", "ffmpeg"}, StdStream::Pipe, StdStream::Pipe, true});
        ASSERT_TRUE(run) << run.error().message;
        std::string expected = c.expected;
        // Example: "@/ffmpeg" becomes the box path followed by "app dir/ffmpeg".
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, bin);
        for (size_t at; (at = expected.find('%')) != std::string::npos;) expected.replace(at, 1, pathDir);
        EXPECT_EQ(run->out, expected);
    }
}

}  // namespace
}  // namespace quorvel
