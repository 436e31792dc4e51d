// The job runner driven in-process with the stand-in downloader and encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include "job/job_state.h"
#include "job/runner.h"
#include "support/build_paths.h"
#include "support/file_server.h"
#include "support/job_request.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Fixture giving each test its own folder, with "tmp" as the job's temp root and "out" as the
// output folder; the job state it reads through jobState is shared, so log lines pile up across
// runs and several tests count from the size before their run.
struct RunnerTest : ::testing::Test {
    TempDir dir;
    std::string tmp, out, ffmpegArgs;
    // Restored after each test, so the next one's folder is made in the real temp folder.
    std::optional<ScopedEnv> tmpEnv, argsEnv, modeEnv;

    void SetUp() override {
        tmp = dir.path + "/tmp";
        out = dir.path + "/out";
        fs::create_directories(tmp);
        // The folder must exist before TMPDIR points at it, or the job would have nowhere to make
        // its work folder.
        tmpEnv.emplace("TMPDIR", tmp);  // the job's work folder goes here
        ffmpegArgs = dir.path + "/ffmpeg-args.log";
        argsEnv.emplace("FAKE_FFMPEG_ARGS", ffmpegArgs);
        modeEnv.emplace("FAKE_FFMPEG_MODE", "smaller");
    }

    // Every request writes into this test's out folder; tests change fields of the returned
    // request before running it.
    startRequest request(std::vector<std::string> urls) { return jobRequest(std::move(urls), out); }

    // Claimed and begun, as a start does.
    static JobClaim begun(const startRequest& r) {
        // The claim is expected to succeed, which holds only while no earlier job of the test
        // still holds the state.
        auto claim = jobState.tryClaim();
        EXPECT_TRUE(claim.has_value());
        claim->begin(r);
        return std::move(*claim);
    }

    // ffmpeg found unless a test says otherwise; the stand-in downloader never runs it.
    void run(const startRequest& r, const std::string& ffmpeg = FAKE_FFMPEG_BIN) {
        // Runs the job on the calling thread, so the snapshot read right after shows its end; the
        // claim is handed over by move.
        runJob(begun(r), QUORVEL_FAKE_YTDLP, ffmpeg, r);
    }

    // With TMPDIR pointing at tmp, any entry left there is a work folder the job did not remove.
    bool workFolderLeft() const { return !fs::is_empty(tmp); }
    // The log stays absent in the snapshot until a job has written to it; that reads here as an
    // empty list.
    std::vector<std::string> log() {
        const auto s = jobState.snapshot();
        if (!s.Log) return {};
        return std::vector<std::string>(s.Log->begin(), s.Log->end());
    }
    // Items may be unset; an empty list then stands in so callers can index and size it alike.
    std::vector<Item> items() { return jobState.snapshot().Items.value_or(std::vector<Item>{}); }
};

// Lists the archive's entry names in their stored order, one per line, through `unzip -Z1`; if the
// command cannot be started the list is empty.
std::vector<std::string> zipNames(const std::string& zip) {
    std::vector<std::string> names;
    FILE* p = ::popen(("unzip -Z1 '" + zip + "'").c_str(), "r");
    char line[4096];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // fgets keeps the newline, which would break comparison with bare names.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        names.push_back(s);
    }
    if (p) ::pclose(p);
    return names;
}

}  // namespace

// The cases run in turn on the same state, so each measures its own log lines from the count
// before it ran.
TEST_F(RunnerTest, EveryEndOfAJob) {
    const std::string blocker = dir.path + "/a-file";
    // A plain file where a folder is expected, so blocker + "/sub" can never be created.
    writeFile(blocker, "x");
    const struct {
        const char* name;
        std::vector<std::string> urls;
        std::string outputDir, cookiesFile, zipName;
        std::string error;  // exact, or a prefix ending in ": "
        bool done;
        size_t logLinesAdded;
    } cases[] = {
        {"output folder", {"fake:ok"}, blocker + "/sub", "", "videos.zip", "cannot create output folder: ", false, 0},
        {"cookies file", {"fake:ok", "fake:ok"}, out, dir.path + "/no-cookies.txt", "videos.zip",
         "cookies file not found: " + dir.path + "/no-cookies.txt", false, 0},
        {"nothing fetched", {"fake:fail?err=ERROR:%20one", "nope"}, out, "", "videos.zip", "no videos were downloaded", false, 6},
        {"archive", {"fake:ok"}, out, "", "missing-folder/v.zip", "zip failed: ", false, 3},
        {"finished", {"fake:ok"}, out, "", "v.zip", "", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request(c.urls);
        r.OutputDir = c.outputDir;
        r.CookiesFile = c.cookiesFile;
        r.ZipName = c.zipName;
        const size_t before = log().size();
        run(r);
        const JobSnapshot s = jobState.snapshot();
        EXPECT_FALSE(s.Running);
        EXPECT_EQ(s.Done, c.done);
        // A prefix is matched from the start: rfind(prefix, 0) gives 0 only when Error begins with
        // it.
        if (c.error.ends_with(": "))
            EXPECT_EQ(s.Error.rfind(c.error, 0), 0u) << s.Error;
        else
            EXPECT_EQ(s.Error, c.error);
        // Only a finished job names its archive: the finished case asks for "v.zip" and gets out +
        // "/v.zip".
        EXPECT_EQ(s.ZipPath, c.done ? out + "/v.zip" : "");
        EXPECT_EQ(s.ZipName, c.zipName);
        // For the finished case the three new lines are the link's ▶ line, the zipping line and
        // the done line; a failed archive has ✖ in place of the done line, so also three.
        EXPECT_EQ((s.Log ? s.Log->size() : 0) - before, c.logLinesAdded);
        EXPECT_FALSE(workFolderLeft());
        // No job ends with an item waiting or under way.
        for (const auto& item : *s.Items) {
            EXPECT_NE(item.Status, "queued");
            EXPECT_NE(item.Status, "downloading");
        }
        if (std::string(c.name) == "output folder") {
            EXPECT_EQ(s.OutputDir, c.outputDir);
        }
        // Both fail before any download, so every item carries the job's own error.
        if (std::string(c.name) == "output folder" || std::string(c.name) == "cookies file") {
            for (const auto& item : *s.Items) {
                EXPECT_EQ(item.Status, "error");
                EXPECT_EQ(item.Error, s.Error);
            }
        }
        if (std::string(c.name) == "cookies file") {
            // The output folder is made before the cookies file is looked for, so it exists even
            // though that job fails.
            EXPECT_TRUE(fs::is_directory(out));
        }
        if (std::string(c.name) == "archive") {
            // "zip failed: " is twelve characters, so the log line gives the error without that
            // prefix.
            EXPECT_EQ(s.Log->back(), "✖ " + s.Error.substr(12));
            // Kept beside where the archive was to go, and the item says where.
            const std::string kept = out + "/missing-folder/v/video.mp4";
            EXPECT_TRUE(s.Error.ends_with("; the fetched files are in " + out + "/missing-folder/v")) << s.Error;
            EXPECT_TRUE(fs::exists(kept));
            EXPECT_EQ(s.Items->front().Status, "done");
            EXPECT_EQ(s.Items->front().File, kept);
        }
    }
}

// The output folder goes away while the job runs: the archive can't be made,
// and the fetched files, under the names they would have had in it, are kept.
TEST_F(RunnerTest, FetchedFilesOutliveAFailedArchive) {
    const struct {
        const char* name;
        bool folderBecomesAFile;  // nowhere beside the archive to keep them
    } cases[] = {{"folder vanished", false}, {"folder replaced by a file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        // "clip" and "Clip" would clash in the archive, so the second gets the name "Clip_1.mp4";
        // its 300 ms sleep keeps the job running after the first link is done.
        const auto r = request({"fake:ok?title=clip&size=10", "fake:ok?title=Clip&size=20&sleep=300"});
        // The claim is taken on this thread, in the capture, so the job has begun before the wait
        // loop reads items; an empty encoder path leaves compression out.
        std::thread job([&, claim = begun(r)]() mutable { runJob(std::move(claim), QUORVEL_FAKE_YTDLP, "", r); });
        while (items()[0].Status != "done") std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Removed while the second link is still downloading, so the archive step finds no output
        // folder.
        fs::remove_all(out);
        if (c.folderBecomesAFile) writeFile(out, "not a folder");
        job.join();
        const JobSnapshot s = jobState.snapshot();
        EXPECT_FALSE(s.Done);
        ASSERT_EQ(s.Error.rfind("zip failed: ", 0), 0u) << s.Error;
        // The default archive name is videos.zip, so the kept folder is out + "/videos".
        const std::string keptIn = c.folderBecomesAFile ? "" : out + "/videos";
        if (!c.folderBecomesAFile) {
            EXPECT_TRUE(s.Error.ends_with("; the fetched files are in " + keptIn)) << s.Error;
            EXPECT_EQ(fs::file_size(keptIn + "/clip.mp4"), 10u);
            EXPECT_EQ(fs::file_size(keptIn + "/Clip_1.mp4"), 20u);
            EXPECT_EQ(s.Items->at(0).File, keptIn + "/clip.mp4");
            EXPECT_EQ(s.Items->at(1).File, keptIn + "/Clip_1.mp4");
            EXPECT_FALSE(workFolderLeft());
        } else {
            // The work folder is all there is: it stays, and the error names it.
            ASSERT_TRUE(workFolderLeft());
            // The work folder is the only entry in tmp.
            const std::string work = fs::directory_iterator(tmp)->path().string();
            EXPECT_TRUE(s.Error.ends_with("; the fetched files are in " + work)) << s.Error;
            EXPECT_TRUE(fs::exists(s.Items->at(0).File)) << s.Items->at(0).File;
            EXPECT_TRUE(fs::exists(s.Items->at(1).File)) << s.Items->at(1).File;
            // Cleaned up by hand so the next case finds an empty tmp and no file in place of out.
            fs::remove_all(work);
            fs::remove(out);
        }
        for (const auto& item : *s.Items) EXPECT_EQ(item.Status, "done");
    }
}

// Gigabytes can be left in temp: a removal that fails is said in the log.
TEST_F(RunnerTest, AWorkFolderThatCannotBeRemovedIsReported) {
    // The second link's sleep leaves time to lock the first link's folder before the job ends.
    const auto r = request({"fake:ok?title=a", "fake:ok?title=b&sleep=300"});
    std::thread job([&, claim = begun(r)]() mutable { runJob(std::move(claim), QUORVEL_FAKE_YTDLP, "", r); });
    while (items()[0].Status != "done") std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string work = fs::directory_iterator(tmp)->path().string();
    // The first link's files sit in a folder named by its index, "0", inside the work folder.
    const std::string linkFolder = work + "/0";
    // Root removes what any mode allows; an immutable file stops it too.
    const bool root = ::geteuid() == 0;
    const int locked = root ? std::system(("chattr +i '" + linkFolder + "/a.mp4' 2>/dev/null").c_str())
                            : (fs::permissions(linkFolder, fs::perms::owner_read | fs::perms::owner_exec), 0);
    job.join();
    // The lock is undone before any skip, so the test's folder can still be removed.
    if (root) (void)std::system(("chattr -i '" + linkFolder + "/a.mp4' 2>/dev/null").c_str());
    fs::permissions(linkFolder, fs::perms::owner_all);
    if (locked != 0) GTEST_SKIP() << "cannot make a file immutable here";
    // Failing to remove the work folder does not fail the job; it only adds a warning line.
    EXPECT_TRUE(jobState.snapshot().Done);
    const auto lines = log();
    const std::string reason = root ? "Operation not permitted" : "Permission denied";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠ could not remove the work folder " + work + ": " + reason), lines.end())
        << lines.back();
    fs::remove_all(work);
}

TEST_F(RunnerTest, OneFailedLinkOfThree) {
    const std::vector<std::string> urls = {
        "fake:ok?title=first&progress=2&messages=2",
        "fake:fail?err=PROGRESS:40%25&err=ERROR:%20boom",
        "fake:ok?title=third",
    };
    run(request(urls));
    const auto it = items();
    ASSERT_EQ(it.size(), 3u);
    EXPECT_EQ(it[0].Status, "done");
    EXPECT_EQ(it[0].Progress, 100);
    EXPECT_EQ(it[1].Status, "error");
    EXPECT_EQ(it[1].Error, "boom");
    // A failed item keeps the last progress it reported rather than being reset.
    EXPECT_EQ(it[1].Progress, 40);
    EXPECT_EQ(it[1].File, "");
    EXPECT_EQ(it[2].Status, "done");
    EXPECT_TRUE(fs::path(it[2].File).filename() == "third.mp4") << it[2].File;

    const std::string zip = out + "/videos.zip";
    const std::vector<std::string> expected = {
        "▶ " + urls[0], "[download] message 1", "[download] message 2", "▶ " + urls[1], "ERROR: boom",
        "✖ failed: boom", "▶ " + urls[2], "📦 zipping → " + zip, "✅ done: " + zip,
    };
    // Only a failing link adds lines of its own: the downloader's ERROR line and the ✖ line with
    // the bare reason; the second link's "[download]" lines are passed through.
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(zipNames(zip), (std::vector<std::string>{"first.mp4", "third.mp4"}));
}

TEST_F(RunnerTest, ReencodingKeepsOnlyASmallerFile) {
    // The encoder's failure reason is appended after this prefix.
    const std::string failed = "  compression failed, kept original: ";
    const struct {
        const char* mode;
        std::string ffmpeg;
        std::string line;  // ends so
        bool keepsCompressed;
    } cases[] = {
        {"smaller", FAKE_FFMPEG_BIN, "  ✓ compressed", true},
        {"equal", FAKE_FFMPEG_BIN, "  compression was larger, kept original", false},
        {"larger", FAKE_FFMPEG_BIN, "  compression was larger, kept original", false},
        // The reason is the encoder's last non-empty line.
        {"fail", FAKE_FFMPEG_BIN, failed + "Unknown encoder 'libx264'", false},
        // The real one, given bytes that are no video.
        {"", "/usr/bin/ffmpeg", "clip.mp4: Invalid data found when processing input", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("FAKE_FFMPEG_MODE", c.mode, 1);
        auto r = request({"fake:ok?title=clip&size=5000"});
        r.Compress = true;
        // Each case reuses the shared state, so the checks below look at the last lines of the
        // log.
        run(r, c.ffmpeg);
        const auto it = items();
        ASSERT_EQ(it.size(), 1u);
        EXPECT_EQ(it[0].Status, "done");
        const auto lines = log();
        // The last four lines are the compressing line, its outcome, the zipping line and the done
        // line.
        EXPECT_EQ(lines[lines.size() - 4], "🗜 compressing clip.mp4");
        EXPECT_TRUE(lines[lines.size() - 3].ends_with(c.line)) << lines[lines.size() - 3];
        // With the real encoder the outcome must be the failed one, its reason being the encoder's
        // last message.
        if (c.ffmpeg != FAKE_FFMPEG_BIN) {
            EXPECT_TRUE(lines[lines.size() - 3].starts_with(failed));
        }
        EXPECT_EQ(zipNames(jobState.snapshot().ZipPath),
                  std::vector<std::string>{c.keepsCompressed ? "clip.compressed.mp4" : "clip.mp4"});
        EXPECT_TRUE(fs::path(it[0].File).filename() == (c.keepsCompressed ? "clip.compressed.mp4" : "clip.mp4"));
    }
}

TEST_F(RunnerTest, ReencodedNamesAndArguments) {
    // A file without an extension, handed to the link through out=, to see how the compressed name
    // is formed.
    const std::string bare = dir.path + "/clip";
    writeFile(bare, std::string(100, 'v'));
    const struct {
        std::string link, format, expectedOutput;
    } cases[] = {
        {"fake:fail?out=" + bare, "mp4", "clip.compressed.mp4"},  // a name without extension
        {"fake:ok?title=a.b", "webm", "a.b.compressed.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Removed so the arguments read below are this run's alone.
        fs::remove(ffmpegArgs);
        auto r = request({c.link});
        r.Format = c.format;
        r.Compress = true;
        r.Crf = 31;
        r.Preset = "fast";
        run(r, FAKE_FFMPEG_BIN);
        const std::string args = readFile(ffmpegArgs);
        // CRF and preset follow the request, and audio is always AAC at 128k.
        EXPECT_NE(args.find("\n31\n-preset\nfast\n-c:a\naac\n-b:a\n128k\n"), std::string::npos) << args;
        // The output path is the last argument, and it always ends in ".compressed.mp4", whatever
        // the requested format or the source's extension.
        EXPECT_TRUE(args.ends_with("/" + c.expectedOutput + "\n")) << args;
    }
}

TEST_F(RunnerTest, CompressWithoutEncoderGoesStraightToDone) {
    auto r = request({"fake:ok"});
    r.Compress = true;
    // Without an encoder, compression is skipped and nothing about it is logged.
    run(r, "");
    EXPECT_EQ(items()[0].Status, "done");
    for (const auto& line : log()) EXPECT_EQ(line.find("compress"), std::string::npos) << line;
}

TEST_F(RunnerTest, ThreeAtATimeOverlapButTheArchiveKeepsTheRequestOrder) {
    // The delays keep the first link busy while later ones finish; its title clip is shared with
    // the fourth link.
    auto r = request({"fake:ok?title=clip&size=10&progress=4&delay=150", "fake:ok?title=b&size=20&progress=2&delay=60",
                      "fake:fail?err=ERROR:%20gone", "fake:ok?title=clip&size=30", "fake:ok?title=e&size=40",
                      "fake:ok?title=f&size=50&progress=3&delay=80"});
    r.Parallel = 3;
    std::atomic<bool> finished{false};
    // Sampled every 2 ms, so short overlaps may be missed; the lower bound asks only for two at
    // once.
    size_t mostAtOnce = 0;
    std::thread job([&, claim = begun(r)]() mutable {
        runJob(std::move(claim), QUORVEL_FAKE_YTDLP, FAKE_FFMPEG_BIN, r);
        finished = true;
    });
    while (!finished) {
        const auto it = items();
        mostAtOnce = std::max<size_t>(mostAtOnce, std::count_if(it.begin(), it.end(), [](const Item& i) {
                                          return i.Status == "downloading";
                                      }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    job.join();
    EXPECT_GE(mostAtOnce, 2u) << "links fetched side by side";
    EXPECT_LE(mostAtOnce, 3u);
    const auto it = items();
    std::vector<std::string> statuses;
    for (const auto& i : it) statuses.push_back(i.Status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"done", "done", "error", "done", "done", "done"}));
    EXPECT_EQ(it[2].Error, "gone");
    // A finished item reports its full size and an ETA of 0.
    EXPECT_EQ(it[0].Size, 10);
    EXPECT_EQ(it[0].Eta, 0);
    // The link that finished first still comes second among the two of the same title.
    EXPECT_EQ(zipNames(out + "/videos.zip"),
              (std::vector<std::string>{"clip.mp4", "b.mp4", "clip_1.mp4", "e.mp4", "f.mp4"}));
    const std::string unpacked = dir.path + "/unpacked";
    // Unpacking checks which link got which name: the 10-byte file from the first link must be
    // clip.mp4.
    ASSERT_EQ(std::system(("unzip -q '" + out + "/videos.zip' -d '" + unpacked + "'").c_str()), 0);
    EXPECT_EQ(fs::file_size(unpacked + "/clip.mp4"), 10u);
    EXPECT_EQ(fs::file_size(unpacked + "/clip_1.mp4"), 30u);
}

TEST_F(RunnerTest, OneAtATimeGivesTheLogLineForLine) {
    const size_t before = log().size();
    run(request({"fake:ok?title=a", "fake:fail?err=ERROR:%20gone", "fake:ok?title=b"}));
    const auto lines = log();
    // The offset is converted to a signed type for iterator arithmetic.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              (std::vector<std::string>{"▶ fake:ok?title=a", "▶ fake:fail?err=ERROR:%20gone", "ERROR: gone",
                                        "✖ failed: gone", "▶ fake:ok?title=b", "📦 zipping → " + out + "/videos.zip",
                                        "✅ done: " + out + "/videos.zip"}));
}

TEST_F(RunnerTest, SameTitleFromTwoLinksKeepsBothVideos) {
    // Names are given in request order: the second "clip" becomes clip_1.mp4.
    run(request({"fake:ok?title=clip&size=10", "fake:ok?title=clip&size=20"}));
    const auto it = items();
    EXPECT_NE(it[0].File, it[1].File);
    EXPECT_EQ(zipNames(out + "/videos.zip"), (std::vector<std::string>{"clip.mp4", "clip_1.mp4"}));
    const std::string unpacked = dir.path + "/unpacked";
    ASSERT_EQ(std::system(("unzip -q '" + out + "/videos.zip' -d '" + unpacked + "'").c_str()), 0);
    EXPECT_EQ(fs::file_size(unpacked + "/clip.mp4"), 10u);
    EXPECT_EQ(fs::file_size(unpacked + "/clip_1.mp4"), 20u);
}

TEST_F(RunnerTest, EveryFileOfALinkGoesIntoTheArchiveInOrder) {
    // The middle link yields three files, "page (1)" to "page (3)"; all go into the archive
    // between a and z.
    run(request({"fake:ok?title=a&size=1", "fake:ok?entries=3&title=page&size=2", "fake:ok?title=z&size=3"}));
    const auto it = items();
    ASSERT_EQ(it.size(), 3u);
    EXPECT_EQ(it[1].Status, "done");
    // An item with several files names the first one.
    EXPECT_TRUE(it[1].File.ends_with("/page (1).mp4")) << it[1].File;
    EXPECT_EQ(zipNames(out + "/videos.zip"),
              (std::vector<std::string>{"a.mp4", "page (1).mp4", "page (2).mp4", "page (3).mp4", "z.mp4"}));
    std::string all;
    for (const auto& l : log()) all += l + "\n";
    EXPECT_NE(all.find("🎞 page (1).mp4\n🎞 page (2).mp4\n🎞 page (3).mp4\n"), std::string::npos) << all;
}

TEST_F(RunnerTest, ChosenEntriesOfOneLinkLeaveTheOtherLinksWhole) {
    auto r = request({"fake:ok?entries=4&title=p&size=2", "fake:ok?entries=2&title=q&size=2", "fake:ok?title=z"});
    // Only the first link has a selection: p keeps entries 1, 3 and 4, while q and z, with none
    // given, are fetched whole.
    r.Items = {"1,3-4"};
    run(r);
    EXPECT_EQ(zipNames(out + "/videos.zip"),
              (std::vector<std::string>{"p (1).mp4", "p (3).mp4", "p (4).mp4", "q (1).mp4", "q (2).mp4", "z.mp4"}));
}

TEST_F(RunnerTest, WithoutFfmpegTheJobSaysOnceThatMergedFormatsAreSkipped) {
    const size_t before = log().size();
    run(request({"fake:ok?title=a", "fake:ok?title=b"}), "");
    const auto lines = log();
    ASSERT_GT(lines.size(), before);
    // The warning is the job's first line and is not repeated for the second link.
    EXPECT_EQ(lines[before], "⚠ ffmpeg not found: merged formats are skipped, only single-file formats are fetched");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[before]), 1);
    EXPECT_EQ(zipNames(out + "/videos.zip"), (std::vector<std::string>{"a.mp4", "b.mp4"}));
}

TEST_F(RunnerTest, EmptyLinkListEndsWithNothingDownloaded) {
    run(request({}));
    const JobSnapshot s = jobState.snapshot();
    // Even with no links the item list is set, to an empty one.
    EXPECT_TRUE(s.Items.has_value());
    EXPECT_TRUE(s.Items->empty());
    EXPECT_EQ(s.Error, "no videos were downloaded");
}

TEST_F(RunnerTest, RunningStaysSetUntilTheWorkFolderIsGone) {
    std::atomic<bool> finished{false};
    // Twenty progress steps with a delay stretch the first link so the loop gets many looks.
    const auto r = request({"fake:ok?progress=20&delay=5", "fake:ok?title=b"});
    std::thread job([&, claim = begun(r)]() mutable {
        runJob(std::move(claim), QUORVEL_FAKE_YTDLP, FAKE_FFMPEG_BIN, r);
        finished = true;
    });
    int observations = 0;
    while (!finished) {
        // Running is read first; reading the folder first could see it just before removal and
        // Running clear just after.
        const bool running = jobState.snapshot().Running;
        // Read after Running: once it is clear, the folder must already be gone.
        if (!running) {
            EXPECT_FALSE(workFolderLeft());
        }
        ++observations;
    }
    job.join();
    // Enough looks to show the loop ran while the job did.
    EXPECT_GT(observations, 10);
    EXPECT_FALSE(workFolderLeft());
}

TEST_F(RunnerTest, RealEncoderKeepsTheSmallerOfTwoRealFiles) {
    const std::string big = dir.path + "/big.mp4";    // nearly lossless: shrinks
    const std::string tiny = dir.path + "/tiny.mp4";  // already minimal: grows
    ASSERT_TRUE(makeTestVideo(big, 1, 5));
    // CRF 51 at the slowest preset is about as small as the encoder gets, so re-encoding at the
    // request's settings yields a larger file.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i testsrc2=duration=0.2:size=64x48:rate=5 -c:v libx264 "
                           "-preset veryslow -crf 51 -an '" + tiny + "' </dev/null").c_str()),
              0);
    // Links handed existing files through out=, so the real encoder works on real video.
    auto r = request({"fake:fail?out=" + big, "fake:fail?out=" + tiny});
    r.Compress = true;
    r.Preset = "veryfast";
    run(r, "/usr/bin/ffmpeg");
    const auto lines = log();
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("🗜 compressing big.mp4\n  ✓ compressed\n"), std::string::npos) << all;
    EXPECT_NE(all.find("🗜 compressing tiny.mp4\n  compression was larger, kept original\n"), std::string::npos) << all;
    // Each file ends up under the name of its kept version: big shrinks, tiny stays as it was.
    EXPECT_EQ(zipNames(out + "/videos.zip"), (std::vector<std::string>{"big.compressed.mp4", "tiny.mp4"}));
}
