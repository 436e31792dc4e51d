// The downloader's own version and update: comparing release dates, reading
// "--version", and runs held to a time limit.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>

#include "platform/paths.h"
#include "support/build_paths.h"
#include "support/fake_ytdlp.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "tools/captured_run.h"
#include "tools/ytdlp_update.h"
#include "tools/ytdlp_version.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Table-driven check of versionAtLeast against kJsRuntimesSince: each row pairs a version string
// with whether it must count as at least that release, and every malformed form listed under the
// inner comment is expected to compare false, so a version that cannot be parsed never counts as
// new enough.
TEST(YtdlpVersionOrder, ReleaseDatesWithAnOptionalBuildNumberCompareAsNumbers) {
    const struct {
        const char* version;
        // Expected result of versionAtLeast(version, kJsRuntimesSince).
        bool atLeast;  // of 2025.11.12
    } cases[] = {
        {"2025.11.12", true},
        {"2025.11.11", false},
        {"2026.08.19.1", true},
        {"2025.11.12.0", true},
        {"2025.11.12.232950", true},
        {"2025.11.11.999999", false},
        {"2025.12.01", true},
        {"2025.10.31", false},
        {"2026.01.01", true},
        {"2023.03.04", false},
        {"9999.99.99", true},
        // Not a release date: never taken for a new one.
        {"", false},
        {"2025.11", false},
        {"2025.11.12.", false},
        {".2025.11.12", false},
        {"2025.11.12.1.2", false},
        {"2025.1.12", false},
        {"20251.11.12", false},
        {"2025.11.12-dev", false},
        {"2025.11.1x", false},
        {"2025.11.12.+1", false},
        {" 2025.11.12", false},
        {"v2025.11.12", false},
        {"stable@2025.11.12", false},
        {"2025-11-12", false},
        {"2025.11.12.1234567890123456789", false},
    };
    // The version is quoted in the failure message so an empty row or one with a leading space can
    // be told apart.
    for (const auto& c : cases) EXPECT_EQ(versionAtLeast(c.version, kJsRuntimesSince), c.atLeast) << '"' << c.version << '"';
    // The build number counts only within its day.
    EXPECT_TRUE(versionAtLeast("2026.08.19.1", "2026.08.19"));
    // A bare day sorts below the same day with a build number, so a fourth field missing on one
    // side still matters.
    EXPECT_FALSE(versionAtLeast("2026.08.19", "2026.08.19.1"));
    // Build numbers compare as numbers, not as text: 10 beats 9 although "10" sorts before "9" as
    // a string.
    EXPECT_TRUE(versionAtLeast("2026.08.19.10", "2026.08.19.9"));
    // A malformed minimum also gives false rather than letting every version pass.
    EXPECT_FALSE(versionAtLeast("2025.11.12", "garbage"));
}

// Each test gets its own temporary directory for scripts, which lives as long as the test.
struct Scripts : ::testing::Test {
    test::TempDir box;

    // Writes the body after a "#!/bin/sh" line and, since fs::permissions replaces the mode by
    // default, leaves the file readable, writable and executable by its owner only.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = joinPath(box.path, name);
        test::writeFile(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

// On success the version is the first line of standard output with surrounding spaces and the
// carriage return trimmed; on failure the message is "<path> --version: " plus a reason, and
// standard error is never taken as the version.
TEST_F(Scripts, VersionIsTheFirstLineOfStandardOutputOrAReason) {
    const struct {
        const char* name;
        std::string body;
        std::string version;  // "" when the read fails
        std::string error;    // after "<path> --version: "
    } cases[] = {
        {"plain", "echo 2025.11.12\n", "2025.11.12", ""},
        {"trimmed, carriage return and all", "printf ' 2025.11.12 \\r\\nmore\\n'\n", "2025.11.12", ""},
        {"without a line feed", "printf 2026.08.19.1\n", "2026.08.19.1", ""},
        {"warnings on standard error are not the version", "echo 'WARNING: old python' >&2\necho 2025.11.12\n", "2025.11.12", ""},
        {"anything printed counts", "echo 'not a date'\n", "not a date", ""},
        {"fails", "echo 2025.11.12\nexit 3\n", "", "exit status 3"},
        {"prints nothing", "echo 'only here' >&2\n", "", "printed no version"},
        {"an empty first line", "echo\necho 2025.11.12\n", "", "printed no version"},
    };
    for (const auto& c : cases) {
        // All cases share one script path, so the case name is what tells failures apart.
        SCOPED_TRACE(c.name);
        const std::string path = script("yt-dlp", c.body);
        auto read = readYtdlpVersion(path);
        if (c.version.empty()) {
            // The streamed message is evaluated only when the assertion fails, which is exactly
            // when a value exists to show.
            ASSERT_FALSE(read) << *read;
            EXPECT_EQ(read.error().message, path + " --version: " + c.error);
        } else {
            // Likewise read.error() is only reached on failure, when there is an error to read.
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, c.version);
        }
    }

    const std::string missing = joinPath(box.path, "absent");
    auto read = readYtdlpVersion(missing);
    ASSERT_FALSE(read);
    // A program that cannot be started fails before any "--version" prefix is added, with the exec
    // failure as the whole message.
    EXPECT_EQ(read.error().message, "fork/exec " + missing + ": No such file or directory");

    // With FAKE_YTDLP_VERSION set, the program at fakeYtdlpPath() must report that value as its
    // version.
    ScopedEnv version("FAKE_YTDLP_VERSION", "2026.08.19.1");
    read = readYtdlpVersion(fakeYtdlpPath());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, "2026.08.19.1");
}

TEST_F(Scripts, AProgramStillRunningAtTheLimitIsEndedAndSaysSo) {
    // exec makes the sleep the same process as the script, so ending that one process ends the
    // run.
    const std::string hung = script("hung", "echo started\nexec /bin/sleep 30\n");
    auto t0 = std::chrono::steady_clock::now();
    // The 300 ms limit must show up in the message, and returning within 5 s shows the program was
    // ended instead of waited for.
    auto read = readYtdlpVersion(hung, milliseconds(300));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, hung + " --version: no answer within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // A child of the killed program may keep the pipe open; the run still ends
    // soon after the limit, with what was read by then.
    const std::string leaves = script("leaves-a-child", "echo started\n/bin/sleep 4\n");
    t0 = std::chrono::steady_clock::now();
    // Here the sleep runs as a child without exec, so it inherits standard output.
    auto run = runCaptured(leaves, {}, StdStream::SameAsOut, milliseconds(300));
    // The run itself succeeds; an ended program is marked by having no exit code, not by an error.
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_FALSE(run->exitCode.has_value());
    EXPECT_EQ(run->output, "started\n");
    // The 3.5 s bound lies below the child's 4 s sleep, so the run must not wait for the pipe to
    // close.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3500));
}

TEST(CapturedRun, BothStreamsInTheOrderWrittenWithTheLastNonEmptyLine) {
    // Lines are written alternately to standard output and standard error; "%20" becomes a line
    // holding one space and "out=" an empty line, with exit status 3.
    const std::vector<std::string> args = {"--", "fake:fail?out=one&err=two&out=three&err=%20&out=&exit=3"};
    auto both = runCaptured(fakeYtdlpPath(), args, StdStream::SameAsOut, milliseconds(20000));
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ(both->exitCode, 3);
    // SameAsOut merges both streams in the order written, and lastLine skips the space-only and
    // empty lines, leaving "three".
    EXPECT_EQ(both->output, "one\ntwo\nthree\n \n\n");
    EXPECT_EQ(both->lastLine, "three");

    // With standard error sent to Null only the output lines remain: one, three and the empty
    // line.
    auto outOnly = runCaptured(fakeYtdlpPath(), args, StdStream::Null, milliseconds(20000));
    ASSERT_TRUE(outOnly) << outOnly.error().message;
    EXPECT_EQ(outOnly->output, "one\nthree\n\n");
}

TEST(CapturedRun, LimitsReadTheWayTheUserDoes) {
    // As the cases show, whole minutes read as minutes with the singular for one, whole seconds as
    // seconds, and 1500 ms, not a whole number of seconds, stays in milliseconds.
    EXPECT_EQ(describeLimit(kUpdateLimit), "5 minutes");
    EXPECT_EQ(describeLimit(std::chrono::minutes(1)), "1 minute");
    EXPECT_EQ(describeLimit(kVersionLimit), "30 seconds");
    EXPECT_EQ(describeLimit(milliseconds(1500)), "1500 ms");
}

TEST(YtdlpUpdate, AnUpdateThatOutlastsItsLimitIsEnded) {
    test::TempDir box;
    // Working on a copy keeps the update from touching the shared program at fakeYtdlpPath().
    const std::string copy = joinPath(box.path, "yt-dlp");
    fs::copy_file(fakeYtdlpPath(), copy);
    // The update is made to take 30 s, far past the 400 ms limit; unlike readYtdlpVersion the
    // message carries no path prefix.
    ScopedEnv sleep("FAKE_YTDLP_UPDATE_SLEEP", "30000");
    ScopedEnv target("FAKE_YTDLP_UPDATE", "2026.08.19.1");
    const auto t0 = std::chrono::steady_clock::now();
    auto updated = updateYtdlp(copy, "stable", milliseconds(400));
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, "no answer within 400 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // Checked right after the call returns, so a version file here would mean the ended update
    // still got to record its result.
    EXPECT_FALSE(test::exists(copy + ".version")) << "the update went on after its limit";
}

// ytdlpCarriesSolver on zips behind a "#!" line: solver core with only the deno-specific library
// gives false, core with yt.solver.lib.js gives true, a yt_dlp_ejs package gives true, and a file
// that is not such a zip or does not exist gives true.
TEST(YtdlpSolver, ASingleFileBuildCarriesItOnlyWithTheSolverPackageOrItsWholeLibrary) {
    test::TempDir box;
    // Zips made the way the build makes the embedded file, behind a "#!" line.
    auto bundle = [&](const std::string& name, const std::vector<std::string>& members) {
        // Each bundle is zipped from its own "<name>.d" folder so member paths inside the zip are
        // relative to it.
        const std::string dir = joinPath(box.path, name + ".d");
        for (const auto& m : members) {
            fs::create_directories(fs::path(joinPath(dir, m)).parent_path());
            test::writeFile(joinPath(dir, m), "# " + m + "\n");
        }
        // -q quiets zip, -X leaves out extra file attributes and -9 compresses hardest; each
        // member is single-quoted for the shell.
        std::string command = "cd '" + dir + "' && zip -q -X -9 ../" + name + ".zip";
        for (const auto& m : members) command += " '" + m + "'";
        // Needs a zip program on the PATH; std::system returns 0 only when it ran and succeeded.
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string file = joinPath(box.path, name);
        // The bundle is the "#!" line followed directly by the zip's bytes.
        test::writeFile(file, "#!/usr/bin/python3\n" + test::readFile(joinPath(box.path, name + ".zip")));
        return file;
    };
    const std::string vendor = "yt_dlp/extractor/youtube/jsc/_builtin/vendor/";
    EXPECT_FALSE(ytdlpCarriesSolver(bundle("debian", {"__main__.py", "yt_dlp/__init__.py", vendor + "yt.solver.core.js",
                                                        vendor + "yt.solver.deno.lib.js"})));
    EXPECT_TRUE(ytdlpCarriesSolver(bundle("whole", {"__main__.py", "yt_dlp/__init__.py", vendor + "yt.solver.core.js",
                                                     vendor + "yt.solver.lib.js"})));
    EXPECT_TRUE(ytdlpCarriesSolver(bundle("release", {"__main__.py", "yt_dlp/__init__.py", "yt_dlp_ejs/__init__.py"})));
    // A released executable (here, the stand-in) or a file that can't be read: taken to carry it.
    EXPECT_TRUE(ytdlpCarriesSolver(fakeYtdlpPath()));
    // A path that was never created.
    EXPECT_TRUE(ytdlpCarriesSolver(joinPath(box.path, "none")));
    // The embedded copy, when it is Debian's newer package, lacks it.
    if (test::readFile(std::string(QUORVEL_YTDLP_EMBEDDED) + ".source").starts_with("debian-")) {
        EXPECT_FALSE(ytdlpCarriesSolver(QUORVEL_YTDLP_EMBEDDED));
    }
}

// The channel comes from a "channel@version" label on the latest-version, updated-to or up-to-date
// lines; a current-version line alone names nothing, and a label whose left part contains "/" is a
// repository and gives an empty channel.
TEST(YtdlpUpdate, TheChannelIsReadFromTheLabelTheUpdaterPrints) {
    const struct {
        const char* output;
        const char* channel;
    } cases[] = {
        {"Current version: stable@2026.10.26 from yt-dlp/yt-dlp\nLatest version: nightly@2026.12.01.232919 from "
         "yt-dlp/yt-dlp-nightly-builds\nUpdated yt-dlp to nightly@2026.12.01.232919 from yt-dlp/yt-dlp-nightly-builds\n",
         "nightly"},
        {"Latest version: stable@2026.10.26 from yt-dlp/yt-dlp\nyt-dlp is up to date (stable@2026.10.26 from yt-dlp/yt-dlp)\n",
         "stable"},
        // A repository, not a channel; and a report that names nothing.
        {"Updated yt-dlp to someone/fork@2026.01.01\n", ""},
        {"Current version: stable@2026.10.26\n", ""},
        {"", ""},
    };
    // The whole updater output is shown on failure so the failing case is plain.
    for (const auto& c : cases) EXPECT_EQ(channelInUpdateReport(c.output), c.channel) << c.output;
}

}  // namespace
}  // namespace quorvel
