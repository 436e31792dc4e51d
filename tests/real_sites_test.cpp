// Links laid out as real sites serve them (DASH, HLS with a separate audio
// rendition, a page holding several videos, a slow server), fetched through
// the built program with its real yt-dlp and Debian's ffmpeg.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "support/file_server.h"
#include "support/http_client.h"
#include "support/sandbox.h"
#include "support/slow_http_server.h"
#include "support/stream_sites.h"

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Splits on newlines. "a\nb\n" gives {"a","b"}, a last line without a newline is still kept, and
// an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "codec,profile[,height]" per stream, sorted so the merge's stream order does not matter.
std::vector<std::string> streamsOf(const std::string& file) {
    // With csv=p=0, ffprobe prints one line per stream without a section name, for example
    // "h264,High,720". An audio stream has no height, so its line is "aac,LC". The file name is
    // single-quoted for the shell.
    auto out = lines(commandOutput("ffprobe -v error -show_entries stream=codec_name,profile,height -of csv=p=0 '" + file + "'"));
    std::sort(out.begin(), out.end());
    return out;
}

// The sites, made once per test program and each only when a test first needs
// it (CTest runs every test in a process of its own).
struct Sites {
    TempDir root;
    // Records, per site name, whether its make function succeeded. operator[] inserts false on the
    // first lookup, so a name not seen before gets built.
    std::map<std::string, bool> made;

    std::string folder(const std::string& name, const std::function<bool(const std::string&)>& make) {
        const std::string dir = root.path + "/" + name;
        // A failed make leaves false behind, so the next request for that site tries again, and
        // every request reports the failure through EXPECT_TRUE.
        if (!made[name]) {
            fs::create_directories(dir);
            made[name] = make(dir);
        }
        EXPECT_TRUE(made[name]) << "could not make the " << name << " site with ffmpeg";
        return dir;
    }
    std::string dash() { return folder("dash", [](const std::string& d) { return makeDashSite(d, 2); }); }
    std::string hls() { return folder("hls", [](const std::string& d) { return makeHlsSite(d, 2); }); }
    std::string fragments() { return folder("fragments", [](const std::string& d) { return makeHlsFragments(d, 30); }); }
    // page.html with two <video> elements, and a third clip on its own. The
    // clips differ in size, so their bytes show which one landed where.
    std::string page() {
        return folder("page", [](const std::string& d) {
            writeFile(d + "/page.html",
                      "<!DOCTYPE html>\n<html><head><title>Two clips</title></head><body>\n"
                      "<video controls src=\"clip_one.mp4\"></video>\n"
                      "<video controls src=\"clip_two.mp4\"></video>\n"
                      "</body></html>\n");
            // Three videos, the second of which the server does not have.
            writeFile(d + "/gap.html",
                      "<!DOCTYPE html>\n<html><head><title>A gap</title></head><body>\n"
                      "<video controls src=\"clip_one.mp4\"></video>\n"
                      "<video controls src=\"clip_gone.mp4\"></video>\n"
                      "<video controls src=\"clip_two.mp4\"></video>\n"
                      "</body></html>\n");
            // The && stops at the first clip that fails, so the site counts as failed without the
            // rest being made. clip_gone.mp4 is never made, so gap.html's second video answers
            // 404.
            return makeTestVideo(d + "/clip_one.mp4", 1, 30, "320x240") &&
                   makeTestVideo(d + "/clip_two.mp4", 1, 30, "160x120") &&
                   makeTestVideo(d + "/clip_three.mp4", 1, 30, "192x144");
        });
    }
    // trio.html with three <video> elements, each clip its own size.
    std::string trio() {
        return folder("trio", [](const std::string& d) {
            writeFile(d + "/trio.html",
                      "<!DOCTYPE html>\n<html><head><title>Three clips</title></head><body>\n"
                      "<video controls src=\"clip_one.mp4\"></video>\n"
                      "<video controls src=\"clip_two.mp4\"></video>\n"
                      "<video controls src=\"clip_three.mp4\"></video>\n"
                      "</body></html>\n");
            return makeTestVideo(d + "/clip_one.mp4", 1, 30, "320x240") &&
                   makeTestVideo(d + "/clip_two.mp4", 1, 30, "160x120") &&
                   makeTestVideo(d + "/clip_three.mp4", 1, 30, "192x144");
        });
    }
};

// The static local keeps the TempDir and every site built in it alive until the process ends,
// shared by all tests in that process.
Sites& sites() {
    static Sites s;
    return s;
}

// Where the program can find ffmpeg (and ffprobe beside it).
enum class Ffmpeg { Beside, OnPath, Nowhere };

// Runs the built program in a Sandbox with a PATH chosen by Ffmpeg and drives it over HTTP. fetch
// starts a job and polls /api/status until it ends, then unpack reads the archive the job left in
// out.
struct Program {
    Sandbox box;
    std::unique_ptr<ProgramRun> run;
    std::string out = box.root.path + "/out";

    // PATH holds only the sandbox's own folders: Debian 12 merged /bin into
    // /usr/bin, so the system's ffmpeg would be found through either.
    explicit Program(Ffmpeg where) {
        // Beside links into box.binDir, and OnPath links into a tools folder appended to PATH
        // after fakeBin. Nowhere links nothing, so only fakeBin is searched.
        std::string path = box.fakeBin;
        std::string dir = box.binDir;
        if (where == Ffmpeg::OnPath) {
            dir = box.root.path + "/tools";
            fs::create_directories(dir);
            path += ":" + dir;
        }
        if (where != Ffmpeg::Nowhere)
            for (const char* name : {"ffmpeg", "ffprobe"}) fs::create_symlink(std::string("/usr/bin/") + name, dir + "/" + name);
        run = startProgram(box, {"PATH=" + path});
        // If the server never starts listening, its stderr becomes the failure message.
        EXPECT_TRUE(waitForServer(*run, box)) << readFile(run->stderrPath);
    }

    nlohmann::json status() const { return nlohmann::json::parse(httpGet(run->port, "/api/status").body); }

    // Starts a job for mp4 at 720 and polls until it ends, showing every
    // status document to onPoll.
    nlohmann::json fetch(const std::vector<std::string>& links, const std::function<void(const nlohmann::json&)>& onPoll = {},
                         std::chrono::milliseconds every = std::chrono::milliseconds(100), const nlohmann::json& extra = {}) {
        // These are the fields every job sends. update replaces or adds top-level keys only, so
        // extra can set items or fragments without restating the rest.
        nlohmann::json body = {
            {"urls", links},      {"resolution", "720"},    {"format", "mp4"},
            {"compress", false},  {"crf", 28},              {"preset", "veryfast"},
            {"outputDir", out},   {"zipName", "sites.zip"}, {"cookiesFromBrowser", ""},
            {"cookiesFile", ""},
        };
        if (extra.is_object()) body.update(extra);
        const auto started = httpRequest(run->port, "POST", "/api/start", {{"Content-Type", "application/json"}}, body.dump());
        EXPECT_EQ(started.status, 200) << started.body;
        // The deadline is checked after each poll, so at least one status is always read. A job
        // still running after about 120 seconds fails the test, with its last status shown.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        nlohmann::json s;
        do {
            s = status();
            if (onPoll) onPoll(s);
            // The first status with running false is the one returned for the test to inspect.
            if (!s["running"].get<bool>()) return s;
            std::this_thread::sleep_for(every);
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "the job did not end:\n" << s.dump(2);
        return s;
    }

    // The archive's entries in their stored order, unpacked into a folder.
    std::vector<std::string> unpack(const std::string& into) const {
        const std::string zip = out + "/sites.zip";
        // -o overwrites without asking. A failed unzip is only an EXPECT, so the listing below is
        // still returned.
        EXPECT_EQ(std::system(("unzip -q -o '" + zip + "' -d '" + into + "'").c_str()), 0);
        // -Z1 lists one name per line in the archive's stored order.
        return lines(commandOutput("unzip -Z1 '" + zip + "'"));
    }
};

std::string describe(const nlohmann::json& s) { return s.dump(2); }

// Each item's progress as the page would see it, polled often; repeats are left out.
struct ProgressTrails {
    // Per item, the distinct progress values in the order seen. A value equal to the last one is
    // dropped, so 0,0,5,5,100 is kept as 0,5,100.
    std::vector<std::vector<double>> items;
    std::vector<double> largestSize;  // per item, the largest size shown in the second half of its download
    // Four times as often as fetch's default of 100 ms, to catch many values during a download
    // lasting a second or two.
    static constexpr auto kEvery = std::chrono::milliseconds(25);

    void operator()(const nlohmann::json& doc) {
        const auto& list = doc["items"];
        // Resized on every poll so that items appearing later get slots. New slots start empty,
        // with a largest size of 0.
        items.resize(list.size());
        largestSize.resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const double p = list[i]["progress"].get<double>();
            if (items[i].empty() || items[i].back() != p) items[i].push_back(p);
            // Only sizes shown while downloading at 50 percent or more count, leaving out the
            // early estimates that can swing far past the file.
            if (list[i]["status"] == "downloading" && p >= 50)
                largestSize[i] = std::max(largestSize[i], list[i]["size"].get<double>());
        }
    }

    // From 0 up to 100 without a step back, with values on the way.
    void expectRisesOnce(size_t item) const {
        // An item never seen leaves the vector short. That fails here instead of indexing past the
        // end.
        ASSERT_LT(item, items.size());
        const auto& trail = items[item];
        std::ostringstream shown;
        for (double p : trail) shown << p << ' ';
        SCOPED_TRACE("link " + std::to_string(item) + " progress: " + shown.str());
        ASSERT_FALSE(trail.empty());
        EXPECT_EQ(trail.front(), 0);
        EXPECT_EQ(trail.back(), 100);
        // The trail 0,12.5,40,77,100 passes with three values in between. The trail 0,50,40,100
        // fails here, because it is not sorted.
        EXPECT_TRUE(std::is_sorted(trail.begin(), trail.end()));
        const auto between = std::count_if(trail.begin(), trail.end(), [](double p) { return p > 0 && p < 100; });
        EXPECT_GE(between, 3) << "a slowed download should show several values on its way";
    }
};

// Every fragment is its own connection, each slowed to this rate, so a link
// takes a second or two and passes through many progress values.
constexpr size_t kBytesPerSecond = 32 * 1024;

// Each of the two links yields one entry with AAC LC audio and 720-line High-profile H.264 video.
// That shows the requested height was picked and audio and video were merged into one file.
TEST(RealSites, DashAndHlsWithSeparateAudioGiveMerged720pFilesWithFfmpegBesideTheProgram) {
    FileServer dash(sites().dash());
    FileServer hls(sites().hls());
    Program program(Ffmpeg::Beside);
    const auto s = program.fetch({dash.url("manifest.mpd"), hls.url("master.m3u8")});

    ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
    for (const auto& item : s["items"]) {
        EXPECT_EQ(item["status"].get<std::string>(), "done") << item.dump();
        EXPECT_EQ(item["progress"], 100) << item.dump();
    }
    const std::string unpacked = program.box.root.path + "/unpacked";
    const auto entries = program.unpack(unpacked);
    ASSERT_EQ(entries.size(), 2u) << describe(s);
    for (const auto& entry : entries)
        EXPECT_EQ(streamsOf(unpacked + "/" + entry), (std::vector<std::string>{"aac,LC", "h264,High,720"})) << entry;
}

// Same check, with ffmpeg reachable only through the tools folder on PATH.
TEST(RealSites, FfmpegFoundOnlyOnPathAlsoMergesDash) {
    FileServer dash(sites().dash());
    Program program(Ffmpeg::OnPath);
    const auto s = program.fetch({dash.url("manifest.mpd")});

    ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
    const std::string unpacked = program.box.root.path + "/unpacked";
    const auto entries = program.unpack(unpacked);
    ASSERT_EQ(entries.size(), 1u) << describe(s);
    EXPECT_EQ(streamsOf(unpacked + "/" + entries[0]), (std::vector<std::string>{"aac,LC", "h264,High,720"}));
}

// The page gives two files and the plain link one. The archive must hold them in link order, and
// within the page in page order: clip_one, clip_two, clip_three, each byte-identical to the file
// served.
TEST(RealSites, EveryVideoOfAPageGoesIntoTheArchiveInOrderWhileItsProgressOnlyRises) {
    const std::string site = sites().page();
    // Whole files rather than fragments: twice the rate gives as long a wait.
    quorvel::SlowHttpServer server(quorvel::servedFolder(site), 2 * kBytesPerSecond);
    Program program(Ffmpeg::Beside);
    ProgressTrails progress;
    // std::ref makes fetch call this progress object itself rather than a copy, so the trails can
    // be read afterwards.
    const auto s = program.fetch(
        {quorvel::serverUrl(server, "/page.html"), quorvel::serverUrl(server, "/clip_three.mp4")}, std::ref(progress),
        ProgressTrails::kEvery);

    ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
    for (const auto& item : s["items"]) EXPECT_EQ(item["status"].get<std::string>(), "done") << item.dump();
    // One bar for the page, not one run per video.
    progress.expectRisesOnce(0);

    const std::string unpacked = program.box.root.path + "/unpacked";
    const auto entries = program.unpack(unpacked);
    ASSERT_EQ(entries.size(), 3u) << describe(s);
    const std::vector<std::string> served = {"clip_one.mp4", "clip_two.mp4", "clip_three.mp4"};
    for (size_t i = 0; i < served.size(); ++i)
        EXPECT_TRUE(readFile(unpacked + "/" + entries[i]) == readFile(site + "/" + served[i]))
            << "entry " << i << " (" << entries[i] << ") should hold " << served[i];
}

// The probe reports the page's title, kind list, no duration and three entries numbered from 1.
// The job then asks for "1,3", and the archive must hold clip_one and clip_three in that order.
TEST(RealSites, APageOfThreeVideosIsProbedThenOnlyItsFirstAndThirdAreFetched) {
    const std::string site = sites().trio();
    FileServer server(site);
    Program program(Ffmpeg::Beside);
    const std::string link = server.url("trio.html");
    const auto probed = httpRequest(program.run->port, "POST", "/api/probe", {}, nlohmann::json{{"url", link}}.dump());
    ASSERT_EQ(probed.status, 200) << probed.body;
    const auto info = nlohmann::json::parse(probed.body);
    EXPECT_EQ(info["url"], link);
    EXPECT_EQ(info["title"], "Three clips");
    EXPECT_EQ(info["kind"], "list");
    EXPECT_TRUE(info["duration"].is_null());
    ASSERT_EQ(info["entries"].size(), 3u) << probed.body;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info["entries"][i]["index"], i + 1) << probed.body;

    const auto s = program.fetch({link}, {}, std::chrono::milliseconds(100), {{"items", {"1,3"}}});
    ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
    const std::string unpacked = program.box.root.path + "/unpacked";
    const auto entries = program.unpack(unpacked);
    ASSERT_EQ(entries.size(), 2u) << describe(s);
    EXPECT_TRUE(readFile(unpacked + "/" + entries[0]) == readFile(site + "/clip_one.mp4")) << entries[0];
    EXPECT_TRUE(readFile(unpacked + "/" + entries[1]) == readFile(site + "/clip_three.mp4")) << entries[1];

    // An address nothing answers at: yt-dlp's own words, and nothing remembered.
    const auto missing = httpRequest(program.run->port, "POST", "/api/probe", {},
                                     nlohmann::json{{"url", server.url("gone.html")}}.dump());
    // A link that cannot be probed gets 422, and the error text carries the 404.
    EXPECT_EQ(missing.status, 422) << missing.body;
    EXPECT_NE(nlohmann::json::parse(missing.body)["error"].get<std::string>().find("404"), std::string::npos) << missing.body;
}

// A missing video does not fail its item. The item still ends done with the other two clips in
// page order, and its error names the 404 without a leading "ERROR:".
TEST(RealSites, APageWhoseSecondVideoIsGoneIsDoneWithTheOthersAndSaysWhy) {
    const std::string site = sites().page();
    FileServer server(site);
    Program program(Ffmpeg::Beside);
    const auto s = program.fetch({server.url("gap.html")});

    ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
    const auto& item = s["items"][0];
    EXPECT_EQ(item["status"].get<std::string>(), "done") << item.dump();
    const std::string error = item["error"].get<std::string>();
    EXPECT_NE(error.find("404"), std::string::npos) << error;
    EXPECT_FALSE(error.starts_with("ERROR:")) << error;

    const std::string unpacked = program.box.root.path + "/unpacked";
    const auto entries = program.unpack(unpacked);
    ASSERT_EQ(entries.size(), 2u) << describe(s);
    EXPECT_TRUE(readFile(unpacked + "/" + entries[0]) == readFile(site + "/clip_one.mp4"));
    EXPECT_TRUE(readFile(unpacked + "/" + entries[1]) == readFile(site + "/clip_two.mp4"));
}

TEST(RealSites, ProgressOnlyRisesThroughThrottledFragmentsAndTheMergesParts) {
    // Each connection is held to kBytesPerSecond, so every fragment takes time and progress is
    // polled many times along the way.
    quorvel::SlowHttpServer dash(quorvel::servedFolder(sites().dash()), kBytesPerSecond);
    quorvel::SlowHttpServer hls(quorvel::servedFolder(sites().hls()), kBytesPerSecond);
    Program program(Ffmpeg::Beside);
    ProgressTrails progress;
    const auto s = program.fetch({quorvel::serverUrl(dash, "/manifest.mpd"), quorvel::serverUrl(hls, "/master.m3u8")},
                                 std::ref(progress), ProgressTrails::kEvery);

    EXPECT_TRUE(s["done"].get<bool>()) << describe(s);
    for (size_t i : {0u, 1u}) {
        EXPECT_EQ(s["items"][i]["status"].get<std::string>(), "done") << s["items"][i].dump();
        progress.expectRisesOnce(i);
        // The size shown follows yt-dlp's latest estimate, which swings within
        // each fragment (the first ones far past the file); past half way it
        // stays near the file, instead of keeping the highest swing.
        const double final = s["items"][i]["size"].get<double>();
        ASSERT_GT(final, 0);
        // For a final size of 1,000,000 bytes, any size above 1,500,000 shown past halfway fails.
        EXPECT_LT(progress.largestSize[i], final * 1.5) << "largest shown past half way " << progress.largestSize[i] << " for a file of " << final;
    }
}

// The same stream is fetched with 1, 4 and 8 fragments at a time, and every run must give
// identical bytes. Each run gets a fresh Program, while the throttled server is shared.
TEST(RealSites, FragmentsSideBySideGiveTheSameFileWithProgressThatNeverFalls) {
    const std::string site = sites().fragments();
    const std::string playlist = readFile(site + "/stream.m3u8");
    // Half the newline count must reach 30, which checks that the playlist is as long as
    // makeHlsFragments was asked to make it.
    ASSERT_GE(std::count(playlist.begin(), playlist.end(), '\n') / 2, 30) << playlist;
    quorvel::SlowHttpServer server(quorvel::servedFolder(site), 4 * kBytesPerSecond);
    std::string first;
    for (int fragments : {1, 4, 8}) {
        SCOPED_TRACE("fragments " + std::to_string(fragments));
        Program program(Ffmpeg::Beside);
        ProgressTrails progress;
        const auto s = program.fetch({quorvel::serverUrl(server, "/stream.m3u8")}, std::ref(progress), ProgressTrails::kEvery,
                                     {{"fragments", fragments}});
        ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
        ASSERT_EQ(s["items"][0]["status"].get<std::string>(), "done") << describe(s);
        progress.expectRisesOnce(0);
        const std::string unpacked = program.box.root.path + "/unpacked";
        const auto entries = program.unpack(unpacked);
        ASSERT_EQ(entries.size(), 1u) << describe(s);
        const std::string bytes = readFile(unpacked + "/" + entries[0]);
        // The size shown ends at the file's own.
        EXPECT_EQ(s["items"][0]["size"].get<double>(), static_cast<double>(bytes.size())) << describe(s);
        // The one-at-a-time run's bytes become the reference for the 4 and 8 runs.
        if (first.empty()) first = bytes;
        else EXPECT_TRUE(bytes == first) << "the file differs from the one fetched a fragment at a time";
    }
}

// Without ffmpeg, the DASH and HLS links need merging and end in errors that name ffmpeg rather
// than a missing output file. The plain mp4 needs no merge and is the archive's only entry.
TEST(RealSites, WithoutFfmpegSplitStreamLinksFailNamingItWhileAPlainMp4Arrives) {
    FileServer dash(sites().dash());
    FileServer hls(sites().hls());
    const std::string site = sites().page();
    FileServer plain(site);
    Program program(Ffmpeg::Nowhere);
    const auto s = program.fetch({dash.url("manifest.mpd"), hls.url("master.m3u8"), plain.url("clip_one.mp4")});

    ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
    const auto& items = s["items"];
    ASSERT_EQ(items.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(items[i]["status"].get<std::string>(), "error") << items[i].dump();
        const std::string error = items[i]["error"].get<std::string>();
        EXPECT_NE(error.find("ffmpeg"), std::string::npos) << error;
        EXPECT_EQ(error.find("output file missing"), std::string::npos) << error;
    }
    EXPECT_EQ(items[2]["status"].get<std::string>(), "done") << items[2].dump();
    const std::string unpacked = program.box.root.path + "/unpacked";
    const auto entries = program.unpack(unpacked);
    ASSERT_EQ(entries, std::vector<std::string>{"clip_one.mp4"}) << describe(s);
    EXPECT_TRUE(readFile(unpacked + "/clip_one.mp4") == readFile(site + "/clip_one.mp4"));
}

}  // namespace
