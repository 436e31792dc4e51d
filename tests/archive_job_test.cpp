// A job's archive and its end, through the real program with the stand-in
// downloader: entry names every extractor keeps apart, archives never
// replaced, no item left waiting, "done" only once the job has stopped
// running, and an exit in the middle of a big archive leaving nothing behind.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

Json status(const ProgramRun& run) { return Json::parse(httpGet(run.port, "/api/status").body); }

HttpReply start(const ProgramRun& run, const Json& body) {
    return httpRequest(run.port, "POST", "/api/start", {{"Content-Type", "application/json"}}, body.dump());
}

// Polls every 10 ms until the job has ended; the first status that shows it.
Json waitEnd(const ProgramRun& run) {
    Json s;
    for (int i = 0; i < 3000; ++i) {
        s = status(run);
        if (!s["running"].get<bool>()) break;
        std::this_thread::sleep_for(10ms);
    }
    return s;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The entry names as Python's zipfile reads them from the central directory.
std::vector<std::string> pythonNames(const std::string& zip) {
    return lines(commandOutput("python3 -c 'import sys, zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                               zip + "'"));
}

// The entry names in `unzip -l`'s listing (the column after date and time).
std::vector<std::string> unzipListNames(const std::string& zip) {
    std::vector<std::string> names;
    const auto listing = lines(commandOutput("unzip -l '" + zip + "'"));
    // Between the two dashed rules.
    bool inside = false;
    for (const auto& line : listing) {
        if (line.starts_with("---------")) {
            if (inside) break;
            inside = true;
            continue;
        }
        if (inside && line.size() > 30) names.push_back(line.substr(30));
    }
    return names;
}

std::vector<std::string> logOf(const Json& s) {
    return s["log"].is_array() ? s["log"].get<std::vector<std::string>>() : std::vector<std::string>{};
}

bool contains(const std::vector<std::string>& v, const std::string& line) {
    return std::find(v.begin(), v.end(), line) != v.end();
}

struct Program {
    Sandbox box;
    std::unique_ptr<ProgramRun> run;
    std::string out = box.root.path + "/out";
    Program() {
        box.useFakeYtdlp();
        run = startProgram(box);
        EXPECT_TRUE(waitForServer(*run, box));
    }
    std::vector<std::string> workFolders() const {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(box.tmp))
            if (e.path().filename().string().starts_with("quorvel_")) left.push_back(e.path().string());
        return left;
    }
};

}  // namespace

TEST(ArchiveJob, EntryNamesStayApartInEveryReaderAndTheHistory) {
    Program p;
    // Titles as the downloader names the files, in link order.
    const std::vector<std::string> titles = {"clip_1", "clip", "clip", "Clip", "CLIP_1", "Vid%C3%A9o", "VID%C3%89O"};
    const std::vector<std::string> expected = {"clip_1.mp4", "clip.mp4",   "clip_2.mp4",    "Clip_3.mp4",
                                               "CLIP_1_1.mp4", "Vidéo.mp4", "VIDÉO_1.mp4"};
    std::vector<std::string> links;
    for (const auto& t : titles) links.push_back("fake:ok?title=" + t);
    ASSERT_EQ(start(*p.run, {{"urls", links}, {"outputDir", p.out}}).status, 200);
    const Json s = waitEnd(*p.run);
    ASSERT_TRUE(s["done"].get<bool>()) << s.dump(2);
    const std::string zip = p.out + "/videos.zip";
    EXPECT_EQ(pythonNames(zip), expected);
    // Debian's unzip reads names as code page 437 whatever their flag, so it
    // is asked about the ASCII ones only.
    const auto listed = unzipListNames(zip);
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::all_of(expected[i].begin(), expected[i].end(), [](unsigned char c) { return c < 0x80; })) {
            EXPECT_EQ(listed[i], expected[i]);
        }
    // Extracted onto a folder that ignores case, nothing would be lost either.
    std::vector<std::string> folded;
    for (auto name : expected) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        folded.push_back(name == "vidÉo_1.mp4" ? "vidéo_1.mp4" : name);
    }
    std::sort(folded.begin(), folded.end());
    EXPECT_EQ(std::adjacent_find(folded.begin(), folded.end()), folded.end());

    // The history names each link's file as the archive holds it.
    const Json jobs = Json::parse(httpGet(p.run->port, "/api/history").body);
    ASSERT_FALSE(jobs.empty());
    std::vector<std::string> recorded;
    for (const auto& link : jobs[0]["links"]) recorded.push_back(link["file"]);
    EXPECT_EQ(recorded, expected);
}

TEST(ArchiveJob, ASecondJobOfTheSameNameKeepsTheFirstArchive) {
    Program p;
    ASSERT_EQ(start(*p.run, {{"urls", {"fake:ok?title=first"}}, {"outputDir", p.out}}).status, 200);
    ASSERT_TRUE(waitEnd(*p.run)["done"].get<bool>());
    const std::string firstBytes = readFile(p.out + "/videos.zip");

    ASSERT_EQ(start(*p.run, {{"urls", {"fake:ok?title=second"}}, {"outputDir", p.out}}).status, 200);
    const Json s = waitEnd(*p.run);
    ASSERT_TRUE(s["done"].get<bool>()) << s.dump(2);
    const std::string second = p.out + "/videos (2).zip";
    EXPECT_EQ(s["zipPath"], second);
    EXPECT_EQ(s["zipName"], "videos (2).zip");
    const auto log = logOf(s);
    EXPECT_TRUE(contains(log, "📦 zipping → " + second)) << s["log"].dump(1);
    EXPECT_TRUE(contains(log, "✅ done: " + second)) << s["log"].dump(1);

    EXPECT_EQ(readFile(p.out + "/videos.zip"), firstBytes);
    EXPECT_EQ(pythonNames(p.out + "/videos.zip"), std::vector<std::string>{"first.mp4"});
    EXPECT_EQ(pythonNames(second), std::vector<std::string>{"second.mp4"});
    const auto zip = httpGet(p.run->port, "/api/zip");
    ASSERT_EQ(zip.status, 200);
    EXPECT_EQ(header(zip, "Content-Disposition"), "attachment; filename=\"videos (2).zip\"");
    EXPECT_EQ(zip.body, readFile(second));
}

TEST(ArchiveJob, AJobThatFailsEarlyLeavesNoItemWaiting) {
    Program p;
    writeFile(p.box.root.path + "/a-file", "x");
    const struct {
        const char* name;
        Json body;
        std::string error;
    } cases[] = {
        {"cookies file missing",
         {{"urls", {"fake:ok", "fake:ok"}}, {"outputDir", p.out}, {"cookiesFile", p.box.root.path + "/none.txt"}},
         "cookies file not found: " + p.box.root.path + "/none.txt"},
        {"output folder under a file",
         {{"urls", {"fake:ok", "fake:ok"}}, {"outputDir", p.box.root.path + "/a-file/sub"}},
         "cannot create output folder: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(start(*p.run, c.body).status, 200);
        const Json s = waitEnd(*p.run);
        const std::string error = s["error"];
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        ASSERT_EQ(s["items"].size(), 2u);
        for (const auto& item : s["items"]) {
            EXPECT_EQ(item["status"], "error");
            EXPECT_EQ(item["error"], error);
        }
    }
}

// Each round's start comes right after the poll that showed the last round
// done: that poll must already take a new start.
TEST(ArchiveJob, DoneShowsOnlyOnceTheJobHasStoppedRunning) {
    Program p;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(start(*p.run, {{"urls", {"fake:ok?progress=5&delay=20"}}, {"outputDir", p.out}}).status, 200);
        Json s;
        for (int i = 0; i < 1000; ++i) {
            s = status(*p.run);
            ASSERT_FALSE(s["running"].get<bool>() && s["done"].get<bool>()) << "a poll saw both";
            if (s["done"].get<bool>()) break;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(s["done"].get<bool>()) << s.dump(2);
        EXPECT_FALSE(s["running"].get<bool>());
    }
}

// An exit abandons an archive under way: no temporary archive, no reserved
// name, no work folder, and the program gone within 5 s of the signal.
TEST(ArchiveJob, SigtermWhileZippingTwoGigabytesLeavesNothingBehind) {
    Program p;
    const Json body = {{"urls", {"fake:ok?title=big&sparse=1&size=2147483648"}}, {"outputDir", p.out}};
    ASSERT_EQ(start(*p.run, body).status, 200);
    bool zipping = false;
    for (int i = 0; i < 3000 && !zipping; ++i) {
        const auto log = logOf(status(*p.run));
        zipping = !log.empty() && log.back().starts_with("📦 zipping");
        if (!zipping) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(zipping);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(p.run->pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(*p.run, 5000), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    std::vector<std::string> leftInOut;
    for (const auto& e : fs::directory_iterator(p.out)) leftInOut.push_back(e.path().filename().string());
    EXPECT_EQ(leftInOut, std::vector<std::string>{}) << "the archive was still being written when the signal came";
    EXPECT_EQ(p.workFolders(), std::vector<std::string>{});
}
