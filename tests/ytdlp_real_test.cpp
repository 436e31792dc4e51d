// The embedded yt-dlp, provisioned into a sandbox cache, against videos made
// with ffmpeg and served slowly from 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/slow_http_server.h"
#include "tools/download.h"
#include "tools/provision.h"
#include "tools/ytdlp_update.h"

namespace quorvel {
namespace {

// Members are initialised in declaration order, so the temporary folder exists before the
// environment points yt-dlp's home, config and cache into it. The expected provision path shows
// that ensureYtdlp places the tool under XDG_CACHE_HOME.
struct RealYtdlp : ::testing::Test {
    test::TempDir box;
    // yt-dlp reads configuration from HOME and the XDG folders: only the sandbox's.
    ScopedEnv home{"HOME", joinPath(box.path, "home")};
    ScopedEnv config{"XDG_CONFIG_HOME", joinPath(box.path, "config")};
    ScopedEnv cache{"XDG_CACHE_HOME", joinPath(box.path, "cache")};
    std::string work = joinPath(box.path, "work");
    std::string ytdlp;

    // A fatal failure here stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(createDirectories(work));
        auto path = ensureYtdlp();
        ASSERT_TRUE(path) << path.error().message;
        ASSERT_EQ(*path, joinPath(box.path, "cache/quorvel-ytdl/yt-dlp"));
        ytdlp = *path;
    }
};

// Makes a 3-second 640x360 H.264/AAC clip and returns its bytes. EXPECT is used here because
// gtest's ASSERT cannot return a value from a non-void function, so callers check the size
// instead.
std::string makeClip(const std::string& folder) {
    const std::string ffmpeg = lookPath("ffmpeg");
    EXPECT_FALSE(ffmpeg.empty()) << "ffmpeg is needed: scripts/install-deps.sh";
    const std::string out = joinPath(folder, "clip.mp4");
    ChildCommand command{ffmpeg,
                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                      "-f", "lavfi", "-i", "sine=frequency=440", "-t", "3", "-c:v", "libx264", "-preset",
                      "ultrafast", "-b:v", "1500k", "-c:a", "aac", "-shortest", "-movflags", "+faststart", out},
                     StdStream::Null,
                     StdStream::Null,
                     true};
    auto made = runProcess(command);
    EXPECT_TRUE(made) << made.error().message;
    return test::readFile(out);
}

TEST_F(RealYtdlp, FetchesAServedVideoWhileTheItemFollowsItsProgress) {
    const std::string clip = makeClip(box.path);
    ASSERT_GT(clip.size(), 300'000u);
    // The clip must exceed 300,000 bytes, so the slowed transfer spans several distinct progress
    // values.
    SlowHttpServer server({{"/clip.mp4", "video/mp4", clip}}, 300 * 1024);

    test::RecordingSink sink;
    std::set<double> seen;
    std::atomic<bool> finished{false};
    // Samples the sink's progress every 10 ms until the download returns. join() orders these
    // writes to seen before the main thread reads it.
    std::thread watcher([&] {
        while (!finished) {
            seen.insert(sink.progress());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto r = download(DownloadRequest{ytdlp, serverUrl(server, "/clip.mp4"), work, "%(title).80B.%(ext)s", "best", "mp4", {}, ""},
                      sink.sink());
    finished = true;
    watcher.join();

    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->files, std::vector<std::string>{joinPath(work, "clip.mp4")});
    EXPECT_TRUE(test::readFile(r->files.front()) == clip);
    EXPECT_EQ(sink.progress(), 100);
    std::set<double> between;
    // Only values strictly between 0 and 100 count, and at least three distinct ones are needed.
    for (double v : seen)
        if (v > 0 && v < 100) between.insert(v);
    EXPECT_GE(between.size(), 3u) << "distinct values seen between 0 and 100";
}

// Each of the four config locations asks yt-dlp to skip the download and keep an archive. Both
// runs must still fetch the clip, and the archive must never appear, which shows the user's config
// was not read.
TEST_F(RealYtdlp, AUsersOwnConfigChangesNothing) {
    // Every place yt-dlp reads a user's config from, each asking it to skip
    // the download and to keep an archive (which fails a repeated link).
    const std::string archive = joinPath(box.path, "archive.txt");
    const std::string config = "--skip-download\n--download-archive " + archive + "\n";
    for (const char* file : {"config/yt-dlp/config", "config/yt-dlp.conf", "home/yt-dlp.conf", "home/.yt-dlp/config"}) {
        const std::string path = joinPath(box.path, file);
        ASSERT_TRUE(createDirectories(dirName(path)));
        test::writeFile(path, config);
    }
    const std::string clip = makeClip(box.path);
    SlowHttpServer server({{"/clip.mp4", "video/mp4", clip}}, 4 * 1024 * 1024);
    for (int run = 0; run < 2; ++run) {
        test::RecordingSink sink;
        auto r = download(DownloadRequest{ytdlp, serverUrl(server, "/clip.mp4"), work, "%(title).80B.%(ext)s", "best", "mp4", {}, ""},
                          sink.sink());
        ASSERT_TRUE(r) << "run " << run << ": " << r.error().message;
        ASSERT_EQ(r->files.size(), 1u);
        EXPECT_TRUE(test::readFile(r->files.front()) == clip) << "run " << run;
        // Removing the file lets the second run write the same name again.
        ASSERT_TRUE(removeFile(r->files.front()));
    }
    EXPECT_FALSE(statPath(archive));
}

// Without a network (a namespace of its own) yt-dlp's updater tries to reach
// its releases and fails with exit status 100 and its ERROR line; it does not
// refuse as a distribution's copy would, and the file stays as it was.
TEST_F(RealYtdlp, AnUpdateWithoutANetworkEndsWithItsErrorLineNotARefusal) {
    // The test is skipped where unshare is absent, because the offline wrapper needs it.
    if (!statPath("/usr/bin/unshare")) GTEST_SKIP() << "unshare is not available";
    const std::string offline = joinPath(box.path, "yt-dlp-offline");
    // The wrapper runs yt-dlp in a new network namespace with no network, passing all arguments
    // through.
    test::writeFile(offline, "#!/bin/sh\nexec /usr/bin/unshare -n '" + ytdlp + "' \"$@\"\n");
    ASSERT_EQ(::chmod(offline.c_str(), 0755), 0);
    const std::string before = test::readFile(ytdlp);
    // The nightly channel is used with a two-minute limit. The update is expected to fail with
    // yt-dlp's own ERROR line.
    auto r = updateYtdlp(offline, "nightly", std::chrono::minutes(2));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("ERROR: ")) << r.error().message;
    EXPECT_EQ(r.error().message.find("apt"), std::string::npos) << r.error().message;
    // A copy whose source record starts with "debian-" is expected to fail at the version lookup.
    if (test::readFile(std::string(QUORVEL_YTDLP_EMBEDDED) + ".source").starts_with("debian-")) {
        EXPECT_TRUE(r.error().message.starts_with("ERROR: Unable to obtain version info")) << r.error().message;
    }
    // The tool file must be byte for byte as it was before the update.
    EXPECT_TRUE(test::readFile(ytdlp) == before);
}

// The returned error must carry the 404 text with its "ERROR:" prefix stripped, while the raw
// ERROR line must still reach the sink's messages.
TEST_F(RealYtdlp, MissingVideoGivesTheToolsErrorText) {
    SlowHttpServer server({}, 300 * 1024);
    test::RecordingSink sink;
    auto r = download(DownloadRequest{ytdlp, serverUrl(server, "/gone.mp4"), work, "%(title).80B.%(ext)s", "720", "mp4", {}, ""},
                      sink.sink());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("HTTP Error 404"), std::string::npos) << r.error().message;
    EXPECT_FALSE(r.error().message.starts_with("ERROR:")) << r.error().message;

    bool logged = false;
    for (const auto& line : sink.messages()) logged = logged || (line.starts_with("ERROR:") && line.find("404") != std::string::npos);
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace quorvel
