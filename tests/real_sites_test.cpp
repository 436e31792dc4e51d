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

std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "codec,profile[,height]" per stream, sorted so the merge's stream order does not matter.
std::vector<std::string> streamsOf(const std::string& file) {
    auto out = lines(capture("ffprobe -v error -show_entries stream=codec_name,profile,height -of csv=p=0 '" + file + "'"));
    std::sort(out.begin(), out.end());
    return out;
}

// The sites, made once per test program and each only when a test first needs
// it (CTest runs every test in a process of its own).
struct Sites {
    TempDir root;
    std::map<std::string, bool> made;

    std::string folder(const std::string& name, const std::function<bool(const std::string&)>& make) {
        const std::string dir = root.path + "/" + name;
        if (!made[name]) {
            fs::create_directories(dir);
            made[name] = make(dir);
        }
        EXPECT_TRUE(made[name]) << "could not make the " << name << " site with ffmpeg";
        return dir;
    }
    std::string dash() { return folder("dash", [](const std::string& d) { return makeDashSite(d, 2); }); }
    std::string hls() { return folder("hls", [](const std::string& d) { return makeHlsSite(d, 2); }); }
    // page.html with two <video> elements, and a third clip on its own. The
    // clips differ in size, so their bytes show which one landed where.
    std::string page() {
        return folder("page", [](const std::string& d) {
            writeFile(d + "/page.html",
                      "<!DOCTYPE html>\n<html><head><title>Two clips</title></head><body>\n"
                      "<video controls src=\"clip_one.mp4\"></video>\n"
                      "<video controls src=\"clip_two.mp4\"></video>\n"
                      "</body></html>\n");
            return makeTestVideo(d + "/clip_one.mp4", 1, 30, "320x240") &&
                   makeTestVideo(d + "/clip_two.mp4", 1, 30, "160x120") &&
                   makeTestVideo(d + "/clip_three.mp4", 1, 30, "192x144");
        });
    }
};

Sites& sites() {
    static Sites s;
    return s;
}

// Where the program can find ffmpeg (and ffprobe beside it).
enum class Ffmpeg { Beside, OnPath, Nowhere };

struct Program {
    Sandbox box;
    std::unique_ptr<ProgramRun> run;
    std::string out = box.root.path + "/out";

    // PATH holds only the sandbox's own folders: Debian 12 merged /bin into
    // /usr/bin, so the system's ffmpeg would be found through either.
    explicit Program(Ffmpeg where) {
        std::string path = box.fakeBin;
        const std::string tools = box.root.path + "/tools";
        fs::create_directories(tools);
        if (where == Ffmpeg::OnPath) path += ":" + tools;
        const std::string dir = where == Ffmpeg::Beside ? box.binDir : tools;
        for (const char* name : {"ffmpeg", "ffprobe"}) fs::create_symlink(std::string("/usr/bin/") + name, dir + "/" + name);
        run = startProgram(box, {"PATH=" + path});
        EXPECT_TRUE(waitForServer(*run, box)) << readFile(run->stderrPath);
    }

    nlohmann::json status() const { return nlohmann::json::parse(httpGet(run->port, "/api/status").body); }

    // Starts a job at the given resolution as mp4 and polls until it ends,
    // showing every status document to onPoll.
    nlohmann::json fetch(const std::vector<std::string>& links, const std::string& resolution = "720",
                         const std::function<void(const nlohmann::json&)>& onPoll = {},
                         std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
        const nlohmann::json body = {{"urls", links},       {"resolution", resolution}, {"format", "mp4"},
                                     {"compress", false},   {"crf", 28},                {"preset", "veryfast"},
                                     {"zipName", "sites.zip"}, {"outputDir", out},      {"cookiesFromBrowser", ""},
                                     {"cookiesFile", ""}};
        const auto started = httpRequest(run->port, "POST", "/api/start", {{"Content-Type", "application/json"}}, body.dump());
        EXPECT_EQ(started.status, 200) << started.body;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        nlohmann::json s;
        do {
            s = status();
            if (onPoll) onPoll(s);
            if (!s["running"].get<bool>()) return s;
            std::this_thread::sleep_for(every);
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "the job did not end:\n" << s.dump(2);
        return s;
    }

    // The archive's entries in their stored order, unpacked into a folder.
    std::vector<std::string> unpack(const std::string& into) const {
        const std::string zip = out + "/sites.zip";
        EXPECT_EQ(std::system(("unzip -q -o '" + zip + "' -d '" + into + "'").c_str()), 0);
        return lines(capture("unzip -Z1 '" + zip + "'"));
    }
};

std::string describe(const nlohmann::json& s) { return s.dump(2); }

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

TEST(RealSites, EveryVideoOfAPageGoesIntoTheArchiveInOrderBeforeTheNextLink) {
    const std::string site = sites().page();
    FileServer server(site);
    Program program(Ffmpeg::Beside);
    const auto s = program.fetch({server.url("page.html"), server.url("clip_three.mp4")});

    ASSERT_TRUE(s["done"].get<bool>()) << describe(s);
    for (const auto& item : s["items"]) EXPECT_EQ(item["status"].get<std::string>(), "done") << item.dump();
    const std::string unpacked = program.box.root.path + "/unpacked";
    const auto entries = program.unpack(unpacked);
    ASSERT_EQ(entries.size(), 3u) << describe(s);
    const std::vector<std::string> served = {"clip_one.mp4", "clip_two.mp4", "clip_three.mp4"};
    for (size_t i = 0; i < served.size(); ++i)
        EXPECT_TRUE(readFile(unpacked + "/" + entries[i]) == readFile(site + "/" + served[i]))
            << "entry " << i << " (" << entries[i] << ") should hold " << served[i];
}

TEST(RealSites, ProgressNeverFallsWhileThrottledFragmentsAndAMergeDownload) {
    // Every fragment is its own connection, each slowed to this rate: the two
    // links take a few seconds and pass through many progress values.
    constexpr size_t kBytesPerSecond = 32 * 1024;
    quorvel::SlowHttpServer dash(quorvel::servedFolder(sites().dash()), kBytesPerSecond);
    quorvel::SlowHttpServer hls(quorvel::servedFolder(sites().hls()), kBytesPerSecond);
    Program program(Ffmpeg::Beside);

    std::vector<std::vector<double>> seen(2);
    const auto s = program.fetch(
        {quorvel::serverUrl(dash, "/manifest.mpd"), quorvel::serverUrl(hls, "/master.m3u8")}, "720",
        [&](const nlohmann::json& doc) {
            const auto& items = doc["items"];
            for (size_t i = 0; i < seen.size() && i < items.size(); ++i) {
                const double p = items[i]["progress"].get<double>();
                if (seen[i].empty() || seen[i].back() != p) seen[i].push_back(p);
            }
        },
        std::chrono::milliseconds(25));

    EXPECT_TRUE(s["done"].get<bool>()) << describe(s);
    for (size_t i = 0; i < seen.size(); ++i) {
        std::ostringstream trail;
        for (double p : seen[i]) trail << p << ' ';
        SCOPED_TRACE("link " + std::to_string(i) + " progress: " + trail.str());
        EXPECT_EQ(s["items"][i]["status"].get<std::string>(), "done");
        ASSERT_FALSE(seen[i].empty());
        EXPECT_EQ(seen[i].front(), 0);
        EXPECT_EQ(seen[i].back(), 100);
        EXPECT_TRUE(std::is_sorted(seen[i].begin(), seen[i].end()));
        const auto between = std::count_if(seen[i].begin(), seen[i].end(), [](double p) { return p > 0 && p < 100; });
        EXPECT_GE(between, 3) << "the slow download should show several values on its way";
    }
}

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
