// The whole system with real parts: the built program in a sandbox, its
// embedded downloader provisioned for real, Debian's ffmpeg, and videos served
// by a local HTTP server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/file_server.h"
#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;
namespace fs = std::filesystem;

// Three links, the middle one missing on the server, with compression on. The job must end done
// with no job-level error. The two good items must be compressed to .compressed.mp4 files, and the
// missing one must be marked error with text mentioning 404. The archive must hold just the two
// compressed files, each with one h264 stream and one aac stream.
TEST(EndToEnd, ThreeLinksWithReencodingGiveAnArchiveOfTwoPlayableVideos) {
    Sandbox box;
    const std::string site = box.root.path + "/site";
    fs::create_directories(site);
    // Nearly lossless sources, so the re-encode comes out smaller.
    ASSERT_TRUE(makeTestVideo(site + "/clip_one.mp4", 2, 5));
    ASSERT_TRUE(makeTestVideo(site + "/clip_two.mp4", 2, 5));
    // Serves the site folder over local HTTP; a port of 0 means the server did not start.
    FileServer server(site);
    ASSERT_NE(server.port, 0);

    auto program = startProgram(box);
    ASSERT_TRUE(waitForServer(*program, box));
    const std::string out = box.root.path + "/out";
    const std::vector<std::string> links = {server.url("clip_one.mp4"), server.url("missing.mp4"), server.url("clip_two.mp4")};
    nlohmann::json body = {{"urls", links},          {"resolution", "720"},   {"format", "mp4"},
                           {"compress", true},       {"crf", 28},             {"preset", "veryfast"},
                           {"zipName", "e2e.zip"},   {"outputDir", out},      {"cookiesFromBrowser", ""},
                           {"cookiesFile", ""}};
    const auto started = httpRequest(program->port, "POST", "/api/start", {{"Content-Type", "application/json"}}, body.dump());
    ASSERT_EQ(started.status, 200) << started.body;

    nlohmann::json s;
    // Polls every 100 ms, up to 1200 times (about two minutes of sleeping), since real encoding
    // takes a while. parse throws if a reply body is not JSON.
    for (int i = 0; i < 1200; ++i) {
        s = nlohmann::json::parse(httpGet(program->port, "/api/status").body);
        if (!s["running"].get<bool>()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(s["running"].get<bool>()) << s.dump(2);
    ASSERT_TRUE(s["done"].get<bool>()) << s.dump(2);
    EXPECT_EQ(s["error"], "");
    EXPECT_EQ(s["zipPath"], out + "/e2e.zip");
    EXPECT_EQ(s["outputDir"], out);

    const auto& items = s["items"];
    ASSERT_EQ(items.size(), 3u);
    for (int i : {0, 2}) {
        EXPECT_EQ(items[i]["status"], "done");
        EXPECT_EQ(items[i]["progress"], 100);
        EXPECT_TRUE(items[i]["file"].get<std::string>().ends_with(".compressed.mp4")) << items[i].dump();
    }
    EXPECT_EQ(items[1]["status"], "error");
    // The missing link's own error must carry the server's 404.
    EXPECT_NE(items[1]["error"].get<std::string>().find("404"), std::string::npos) << items[1].dump();

    std::string log;
    for (const auto& line : s["log"]) log += line.get<std::string>() + "\n";
    // Each fragment must appear somewhere in the joined log; order is not checked. The failure
    // line is matched only by its prefix, since the rest of it comes from the tool.
    for (const std::string& expected : std::vector<std::string>{"▶ " + links[0] + "\n", "🗜 compressing clip_one.mp4\n", "  ✓ compressed\n",
                                        "▶ " + links[1] + "\n", "✖ failed: ", "📦 zipping → " + out + "/e2e.zip\n",
                                        "✅ done: " + out + "/e2e.zip\n"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n---\n" << log;

    // The archive as the page would fetch it.
    const auto zip = httpGet(program->port, "/api/zip");
    ASSERT_EQ(zip.status, 200);
    EXPECT_EQ(header(zip, "Content-Disposition"), "attachment; filename=\"e2e.zip\"");
    // The bytes served by /api/zip must equal the archive on disk.
    EXPECT_EQ(zip.body, readFile(out + "/e2e.zip"));
    const std::string fetched = box.root.path + "/fetched.zip";
    writeFile(fetched, zip.body);
    const std::string unpacked = box.root.path + "/unpacked";
    // Single quotes keep the shell from splitting the paths, and exit status 0 from unzip means
    // the archive unpacked.
    ASSERT_EQ(std::system(("unzip -q '" + fetched + "' -d '" + unpacked + "'").c_str()), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(unpacked)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip_one.compressed.mp4", "clip_two.compressed.mp4"}));
    for (const auto& name : names) {
        const std::string streams =
            commandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + unpacked + "/" + name + "'");
        // ffprobe prints one codec name per stream, so the output must be exactly one h264 stream
        // followed by one aac stream.
        EXPECT_EQ(streams, "h264\naac\n") << name;
    }
    // The work folder is gone once the job has ended.
    for (const auto& e : fs::directory_iterator(box.tmp)) EXPECT_EQ(e.path().filename().string().rfind("quorvel_", 0), std::string::npos);
}

// The embedded yt-dlp (the newer Debian package, or the installed one when the
// build had no other) reports its version, and with a runtime beside the
// program the download works: the options it gets are the ones its version takes.
TEST(EndToEnd, TheEmbeddedDownloaderReportsItsVersionAndTakesItsOptions) {
    // The build writes a note beside the embedded downloader. The text between the note's first
    // space and its first newline is taken as the version: for a note "name X\n", the version is
    // X.
    const std::string note = readFile(std::string(QUORVEL_YTDLP_EMBEDDED) + ".source");
    ASSERT_NE(note.find(' '), std::string::npos) << "the build's note of what it embedded: " << note;
    const std::string embeddedVersion = note.substr(note.find(' ') + 1, note.find('\n') - note.find(' ') - 1);

    Sandbox box;
    const std::string site = box.root.path + "/site";
    fs::create_directories(site);
    ASSERT_TRUE(makeTestVideo(site + "/clip.mp4", 1, 30));
    FileServer server(site);
    ASSERT_NE(server.port, 0);
    const std::string ranLog = box.root.path + "/deno-ran.log";
    // Puts an executable script named deno in the sandbox's bin folder. The script appends each
    // argument list it receives to ranLog and answers --version with a fixed line, so the program
    // finds a runtime whose every call is recorded.
    writeFile(box.binDir + "/deno", "#!/bin/sh\necho \"$@\" >> '" + ranLog + "'\n"
                                    "[ \"$1\" = --version ] && echo 'deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)'\n");
    // owner_all includes execute permission, so the script can be run.
    fs::permissions(box.binDir + "/deno", fs::perms::owner_all);

    auto program = startProgram(box);
    ASSERT_TRUE(waitForServer(*program, box));
    const auto tools = nlohmann::json::parse(httpGet(program->port, "/api/tools").body);
    EXPECT_EQ(tools["ytdlp"], embeddedVersion);
    // The downloader is expected to be placed in the sandbox cache under quorvel-ytdl.
    EXPECT_EQ(tools["ytdlpPath"], box.cache + "/quorvel-ytdl/yt-dlp");
    EXPECT_EQ(tools["jsRuntime"], box.binDir + "/deno");
    // The runtime text drops the parenthesised part of the --version line and keeps "deno 2.9.6".
    EXPECT_EQ(tools["jsRuntimeText"], "deno 2.9.6");

    const nlohmann::json body = {{"urls", {server.url("clip.mp4")}}, {"outputDir", box.root.path + "/out"}};
    ASSERT_EQ(httpRequest(program->port, "POST", "/api/start", {}, body.dump()).status, 200);
    nlohmann::json s;
    for (int i = 0; i < 600; ++i) {
        s = nlohmann::json::parse(httpGet(program->port, "/api/status").body);
        if (!s["running"].get<bool>()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(s["done"].get<bool>()) << s.dump(2);
    EXPECT_EQ(s["items"][0]["status"], "done") << s.dump(2);
    EXPECT_TRUE(fs::exists(box.root.path + "/out/videos.zip"));
    // Asked its version (by us, and by a yt-dlp that takes it), never run for a plain file.
    std::istringstream runs(readFile(ranLog));
    // Every recorded call must be a bare --version; any other argument list would mean the script
    // was run while the plain file was downloaded.
    for (std::string run; std::getline(runs, run);) EXPECT_EQ(run, "--version");
}
