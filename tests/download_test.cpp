/*
 * Exercises download() by running the program at fakeYtdlpPath(), whose behaviour is chosen by
 * each link's query parameters. Each run checks the files returned, the error text, and what
 * reached the ToolSink. A RecordingSink collects progress and message lines. Each case gets its
 * own TempDir, which is both the request's work folder and the base for expected paths. The cases
 * cover single files, playlists, partial and total failures, the choice and rewriting of error
 * lines, the exact argument vector, flooded output streams and programs that cannot start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "support/fake_ytdlp.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "tools/download.h"
#include "tools/ytdlp_command.h"

namespace quorvel {
namespace {

// Output name template used by every request here; expected names below follow from it, such as
// video.mp4 when no title is given.
constexpr const char* kTemplate = "%(title).80B.%(ext)s";

// Builds a request with 720 and mp4 as defaults and leaves the final field empty. Tests that need
// an ffmpeg path set ffmpegPath afterwards.
DownloadRequest fakeRequest(const std::string& link, const std::string& workDir, std::string resolution = "720",
                            std::string format = "mp4", std::vector<std::string> cookieArgs = {}) {
    return DownloadRequest{fakeYtdlpPath(), link,   workDir, kTemplate, std::move(resolution), std::move(format),
                           std::move(cookieArgs), ""};
}

// Each row expects either exactly one file, with an optional reason in r->error for a failure
// after the file arrived, or an error message. When progress and log are given, they must match
// the sink's final percent and its exact message list. The rows show that the last line starting
// with upper-case "ERROR:" wins over a later WARNING or lower-case error line, that blank or
// whitespace-only lines are ignored, and that a message line of 1048575 bytes is kept while one of
// 1048576 is dropped.
TEST(Download, OutcomeOfEachStandInBehaviour) {
    struct Case {
        std::string link;
        std::string file;   // expected path below the work folder, or
        std::string error;  // expected error text ("@" stands for the work folder)
        std::optional<double> progress = std::nullopt;
        std::optional<std::vector<std::string>> log = std::nullopt;  // exact, when given
        std::string partial = "";  // beside the file: why the tool ended in failure after it
    };
    // Expected to follow the tool's own words in the COOKIES row below.
    const std::string hint =
        " \u2014 Chrome is running and has its cookies locked. Close Chrome fully, or export a cookies.txt file "
        "and drop it next to the exe (see the 'Cookies file' field).";
    const Case cases[] = {
        {"fake:ok", "video.mp4", "", 100.0, std::vector<std::string>{}},
        {"fake:ok?title=My%20Clip&size=5000&progress=7&messages=2", "My Clip.mp4", "", 100.0,
         std::vector<std::string>{"[download] message 1", "[download] message 2"}},
        // The stream of the original contract: progress on standard error.
        {"fake:ok?stream=err&progress=4", "video.mp4", "", 100.0, std::vector<std::string>{}},
        // The title is cut to 80 bytes by the template.
        {"fake:ok?title=" + std::string(100, 't'), std::string(80, 't') + ".mp4", ""},
        // A file arrived but the tool ended in failure: the file is kept, the failure told.
        {"fake:ok?exit=3", "video.mp4", "", std::nullopt, std::nullopt, "yt-dlp ended with exit status 3"},
        {"fake:ok?crash=1", "video.mp4", "", std::nullopt, std::nullopt, "yt-dlp ended: signal: Aborted"},
        {"fake:ok?exit=1&err=ERROR:%20first&err=WARNING:%20later", "video.mp4", "", std::nullopt, std::nullopt,
         "first"},
        {"fake:ok?tail=&tail=%20%20%0D&tail=", "video.mp4", ""},
        // A progress line after the path is progress, not the path.
        {"fake:ok?tail=PROGRESS:%2042.5%25", "video.mp4", "", 100.0},
        {"fake:ok?progress=0&out=PROGRESS:%20N/A%25", "video.mp4", "", 0.0},
        {"fake:ok?longout=2097152", "video.mp4", ""},
        {"fake:ok?title=caf%C3%A9%FF%FE", "caf\xc3\xa9\xff\xfe.mp4", ""},
        {"fake:missing", "", "output file missing: stat @/video.mp4: No such file or directory"},
        // A path printed in another code page misses the file; the link's folder holds only that file.
        {"fake:ok?title=vid%C3%A9o&tail=C:%5CTemp%5Cvid%E9o.mp4", "vid\xc3\xa9o.mp4", ""},
        {"fake:fail", "", "download failed", 50.0, std::vector<std::string>{}},
        {"fake:fail?out=%20%20&out=&err=%09", "", "download failed"},
        {"fake:crash?err=[info]%20about%20to%20crash", "", "[info] about to crash"},
        {"fake:fail?err=%20%20spaced%20out%20%0D&err=&err=%09", "", "spaced out", std::nullopt,
         std::vector<std::string>{"spaced out"}},
        {"fake:fail?err=ERROR:%20first&err=WARNING:%20w&err=ERROR:%20second&err=error:%20third", "", "second",
         std::nullopt, std::vector<std::string>{"ERROR: first", "WARNING: w", "ERROR: second", "error: third"}},
        {"fake:fail?err=ERROR:%20could%20not%20read%20COOKIES", "", "could not read COOKIES" + hint},
        {"fake:fail?err=ERROR:%20bad%FF%FE%C3%28bytes", "", "bad\xff\xfe\xc3\x28" "bytes", std::nullopt,
         std::vector<std::string>{"ERROR: bad\xff\xfe\xc3\x28" "bytes"}},
        // An over-long message line is dropped alone; the lines after it still count.
        {"fake:fail?err=PROGRESS:%2010%25&long=2097152&err=PROGRESS:%2042%25&err=ERROR:%20after%20the%20long%20line",
         "", "after the long line", 42.0, std::vector<std::string>{"ERROR: after the long line"}},
        {"fake:fail?long=1048575&err=ERROR:%20after", "", "after", std::nullopt,
         std::vector<std::string>{std::string(1048575, 'x'), "ERROR: after"}},
        {"fake:fail?long=1048576&err=ERROR:%20after", "", "after", std::nullopt,
         std::vector<std::string>{"ERROR: after"}},
        {"no fake link at all", "", "Unsupported URL: no fake link at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.substr(0, 120));
        // A fresh folder for each row keeps a file left by one row from satisfying the next.
        test::TempDir box;
        test::RecordingSink seen(50);
        auto r = download(fakeRequest(c.link, box.path), seen.sink());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            // Exactly one file is expected: the row's name joined to the work folder.
            EXPECT_EQ(r->files, std::vector<std::string>{joinPath(box.path, c.file)});
            EXPECT_EQ(r->error, c.partial);
        } else {
            // On an unexpected success, the first returned path is printed to show what arrived.
            ASSERT_FALSE(r) << r->files.front();
            std::string expected = c.error;
            // Only the first "@" is replaced with the real work folder, as the missing-file row
            // needs for its stat message.
            if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, box.path);
            EXPECT_EQ(r.error().message, expected);
        }
        if (c.progress) {
            // Compared exactly with the sink's last reported percent, for example 50 for the plain
            // failure row.
            EXPECT_EQ(seen.progress(), *c.progress);
        }
        if (c.log) {
            EXPECT_EQ(seen.messages(), *c.log);
        }
    }
}

// An odd size of 123457 checks that the returned path holds exactly the bytes the tool wrote.
TEST(Download, FileHasTheBytesTheToolWrote) {
    test::TempDir box;
    test::RecordingSink seen;
    auto r = download(fakeRequest("fake:ok?size=123457&progress=9", box.path), seen.sink());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(statPath(r->files.front())->size, 123457u);
}

// Each tool run records its argv in the file named by FAKE_YTDLP_ARGV_LOG, and that record is
// compared with ytdlpArgs(). The work folder, cookies file and ffmpeg folder contain spaces, the
// title contains quotes, and the first link starts with a dash, so any change in how arguments are
// passed would alter the recorded vectors.
TEST(Download, ToolReceivesExactlyTheArgumentVector) {
    test::TempDir box;
    const std::string argvLog = joinPath(box.path, "argv.log");
    ScopedEnv env("FAKE_YTDLP_ARGV_LOG", argvLog);
    const std::string work = joinPath(box.path, "work dir");
    ASSERT_TRUE(createDirectories(work));

    test::RecordingSink seen;
    // A link beginning with "-" is still downloaded, and the mkv format makes the file video.mkv.
    const auto plainRequest = fakeRequest("-fake:ok", work, "best", "mkv");
    auto plain = download(plainRequest, seen.sink());
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->files, std::vector<std::string>{joinPath(work, "video.mkv")});
    auto cookiesRequest = fakeRequest("fake:ok?title=a \"quoted\" title", work, "best", "mkv",
                                      {"--cookies", joinPath(box.path, "my cookies.txt")});
    cookiesRequest.ffmpegPath = joinPath(box.path, "tools dir/ffmpeg");
    auto cookies = download(cookiesRequest, seen.sink());
    ASSERT_TRUE(cookies) << cookies.error().message;

    const auto runs = readFakeArgvLog(argvLog);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], ytdlpArgs(plainRequest));
    EXPECT_EQ(runs[1], ytdlpArgs(cookiesRequest));
    // end()[-3] is the third element from the end; the cookies path must arrive there unchanged,
    // spaces included.
    EXPECT_EQ(runs[1].end()[-3], joinPath(box.path, "my cookies.txt"));
}

// Three entries with four progress reports each give twelve callbacks. Progress is scaled per
// entry: entry 1 reports 25, 50, 75 and 100, which become 8.33, 16.67, 25 and 33.33, so seen[3] is
// 100/3. The last value is 100, and the sequence never falls.
TEST(Download, EveryFileOfAPlaylistInOrderWithProgressThatNeverFalls) {
    test::TempDir box;
    test::RecordingSink sink;
    std::vector<double> seen;
    ToolSink recording = sink.sink();
    // Wraps the recording sink so that every percent is also kept in order, while messages go
    // straight to the recorder.
    const ToolSink watching{[&](const LinkProgress& p) {
                                seen.push_back(p.percent);
                                recording.progress(p);
                            },
                            recording.message};
    auto r = download(fakeRequest("fake:ok?entries=3&progress=4&title=list", box.path), watching);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->files, (std::vector<std::string>{joinPath(box.path, "list (1).mp4"), joinPath(box.path, "list (2).mp4"),
                                            joinPath(box.path, "list (3).mp4")}));
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_NEAR(seen[3], 100.0 / 3, 1e-9);
    EXPECT_EQ(seen.back(), 100);
}

// When entry 2 of 3 fails, the other two files come back and the entry's reason lands in r->error.
// When every entry fails, the call fails with the last failing entry's reason.
TEST(Download, AnEntryThatFailsLeavesTheOthersAndItsReason) {
    test::TempDir box;
    test::RecordingSink seen;
    auto some = download(fakeRequest("fake:ok?entries=3&failentry=2&title=list", box.path), seen.sink());
    ASSERT_TRUE(some) << some.error().message;
    EXPECT_EQ(some->files, (std::vector<std::string>{joinPath(box.path, "list (1).mp4"), joinPath(box.path, "list (3).mp4")}));
    EXPECT_EQ(some->error, "[fake] entry 2: Video unavailable");

    auto none = download(fakeRequest("fake:ok?entries=2&failentry=1&failentry=2", box.path), seen.sink());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "[fake] entry 2: Video unavailable");
}

// The same tool failure is run twice. Without ffmpegPath, the message is rewritten to say that
// ffmpeg is needed. With ffmpegPath set, the tool's ERROR line comes through without its prefix.
TEST(Download, NoSingleFileFormatWithoutFfmpegSaysFfmpegIsNeeded) {
    test::TempDir box;
    test::RecordingSink seen;
    const std::string link =
        "fake:fail?err=ERROR:%20[generic]%20dash:%20Requested%20format%20is%20not%20available.%20Use%20--list-formats";
    auto without = download(fakeRequest(link, box.path), seen.sink());
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().message.starts_with("ffmpeg is needed for this link")) << without.error().message;
    auto request = fakeRequest(link, box.path);
    request.ffmpegPath = "/usr/bin/ffmpeg";
    auto with = download(request, seen.sink());
    ASSERT_FALSE(with);
    EXPECT_EQ(with.error().message, "[generic] dash: Requested format is not available. Use --list-formats");
}

// Only a failure to copy the cookie database and a DPAPI decryption failure map to the single
// clear message; other cookie troubles keep the tool's own text.
TEST(Download, BrowserCookiesLockedOrEncryptedGiveOneClearError) {
    const std::string clear =
        "the browser's cookies could not be read (it locks and encrypts them): close the browser fully, or use Firefox, "
        "or export a cookies.txt and place it beside the program";
    const struct {
        const char* err;  // yt-dlp's last words, percent-encoded for the stand-in
        bool mapped;
    } cases[] = {
        {"ERROR:%20Could%20not%20copy%20Chrome%20cookie%20database.%20See%20%20https://github.com/yt-dlp/yt-dlp/issues/7271"
         "%20%20for%20more%20info",
         true},
        {"ERROR:%20Failed%20to%20decrypt%20with%20DPAPI.%20See%20%20https://github.com/yt-dlp/yt-dlp/issues/10927%20%20for%20more%20info",
         true},
        // Other cookie troubles keep yt-dlp's own words.
        {"ERROR:%20could%20not%20find%20firefox%20cookies%20database%20in%20/home/u/.mozilla", false},
        {"ERROR:%20Could%20not%20copy%20the%20file", false},
    };
    for (const auto& c : cases) {
        test::TempDir box;
        test::RecordingSink seen;
        auto r = download(fakeRequest(std::string("fake:fail?err=") + c.err, box.path), seen.sink());
        ASSERT_FALSE(r);
        if (c.mapped) EXPECT_EQ(r.error().message, clear) << c.err;
        else EXPECT_NE(r.error().message, clear) << c.err;
    }
}

// A watcher thread samples sink.progress() every 5 ms while a slowed tool runs. Seeing 25, 50 and
// 75 shows that progress is passed on while the process is still running, not only at exit. The
// set is read only after join, so the two threads never touch it at the same time.
TEST(Download, ProgressFollowsTheToolWhileItRuns) {
    test::TempDir box;
    test::RecordingSink sink;
    std::set<double> seen;
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        while (!finished) {
            seen.insert(sink.progress());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto r = download(fakeRequest("fake:ok?progress=4&delay=150", box.path), sink.sink());
    finished = true;
    watcher.join();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(seen.count(25) && seen.count(50) && seen.count(75)) << "values seen: " << seen.size();
    EXPECT_EQ(sink.progress(), 100);
}

// flood=4 fills both output streams at once. All 500 numbered messages must arrive, with the last
// one last, and the run must still finish with its file.
TEST(Download, FloodOnBothStreamsDoesNotBlockAndEveryMessageArrives) {
    test::TempDir box;
    test::RecordingSink seen;
    auto r = download(fakeRequest("fake:ok?flood=4&messages=500", box.path), seen.sink());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->files, std::vector<std::string>{joinPath(box.path, "video.mp4")});
    const auto messages = seen.messages();
    const auto numbered = std::count_if(messages.begin(), messages.end(),
                                        [](const std::string& m) { return m.starts_with("[download] message "); });
    EXPECT_EQ(numbered, 500);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "[download] message 500");
}

// A missing program and a non-executable file each give the platform's error in a fork/exec form,
// and a start failure sends no message to the sink.
TEST(Download, ProgramThatCannotStartGivesThePlatformErrorAndNoMessage) {
    test::TempDir box;
    test::RecordingSink seen;
    const std::string missing = joinPath(box.path, "no-such-yt-dlp");
    auto request = fakeRequest("fake:ok", box.path);
    request.ytdlpPath = missing;
    auto r = download(request, seen.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "fork/exec " + missing + ": No such file or directory");
    EXPECT_TRUE(seen.messages().empty());

    std::string notExecutable = joinPath(box.path, "plain.txt");
    // Mode 0644 leaves the file without execute permission, which is why Permission denied is
    // expected.
    ASSERT_TRUE(writeWholeFile(notExecutable, "text", 0644));
    request.ytdlpPath = notExecutable;
    r = download(request, seen.sink());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "fork/exec " + notExecutable + ": Permission denied");
}

}  // namespace
}  // namespace quorvel
