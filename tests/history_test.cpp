// The history of jobs across real restarts of the program on one HOME: what
// it keeps, how it ends a job the program did not finish, damaged files, its
// limit, a history that can't be written, and its routes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The test reads and writes this file directly to check what reached the disk, and damaged copies
// are set aside in its parent folder.
std::string historyFile(const Sandbox& box) { return box.home + "/.local/share/quorvel/history.json"; }

// The reply's status code is not checked here; callers read "running" and "done" straight from the
// parsed body.
Json status(const ProgramRun& run) { return Json::parse(httpGet(run.port, "/api/status").body); }

// A reply other than 200 is recorded as a non-fatal failure and parsing is still tried, so a later
// assertion reports what came back; the body is a JSON array of jobs, newest first.
Json history(const ProgramRun& run) {
    const auto reply = httpGet(run.port, "/api/history");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body);
}

// Starts a job and waits for its end; the status the first poll after it showed.
Json runJob(const ProgramRun& run, const Sandbox& box, std::vector<std::string> links, const std::string& zipName,
            std::string* historyAtEnd = nullptr) {
    // These three settings are what the first test later expects back under "settings", key for
    // key, while the links are kept apart under "links".
    const Json body = {{"urls", links}, {"outputDir", box.root.path + "/out"}, {"zipName", zipName}, {"parallel", 1}};
    const auto started = httpRequest(run.port, "POST", "/api/start", {}, body.dump());
    EXPECT_EQ(started.status, 200) << started.body;
    Json s;
    // It polls up to 1000 times, 10 ms apart, so it waits about 10 s plus request time; if the job
    // still runs after that, the last status, with "running" true, is returned and the caller's
    // checks fail.
    for (int i = 0; i < 1000; ++i) {
        s = status(run);
        if (!s["running"].get<bool>()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The file is read right after the first poll that shows the job ended, so a test can check
    // that the end was written before the status reported it.
    if (historyAtEnd) *historyAtEnd = readFile(historyFile(box));
    return s;
}

// The prefix is put in front of the program's command line; a server that never comes up is
// recorded as a failure, but the run is still returned so it can be stopped.
std::unique_ptr<ProgramRun> startServing(const Sandbox& box, const std::vector<std::string>& prefix = {}) {
    auto run = startProgram(box, {}, prefix);
    EXPECT_TRUE(waitForServer(*run, box));
    return run;
}

// A record as the file keeps it, for files the test writes itself.
Json record(const std::string& id, const std::string& status) {
    // The fields mirror what /api/history reports, with "ended" null and a single queued link, so
    // the file reads as a well-formed version-1 record.
    return {{"id", id},
            {"started", "2026-01-01T00:00:00Z"},
            {"ended", nullptr},
            {"status", status},
            {"zipPath", ""},
            {"zipSize", 0},
            {"zipExists", false},
            {"settings", Json::object()},
            {"links", {{{"url", "fake:ok"}, {"status", "queued"}, {"file", ""}, {"error", ""}}}}};
}

}  // namespace

// Two jobs run in one program, then a second program started on the same HOME must list both,
// newest first, with their links, settings and archive.
TEST(History, JobsSurviveARestartWithTheirLinksOutcomesAndArchives) {
    Sandbox box;
    box.useFakeYtdlp();
    std::string firstId;
    {
        auto run = startServing(box);
        std::string atEnd;
        // One link succeeds and one fails, yet the job still ends "done", as the check of the file
        // below shows.
        const Json first = runJob(*run, box, {"fake:ok?title=one", "fake:fail?err=ERROR:%20gone"}, "first.zip", &atEnd);
        ASSERT_TRUE(first["done"].get<bool>()) << first.dump();
        // The end is in the file by the time a poll shows the job finished.
        const Json onDisk = Json::parse(atEnd);
        EXPECT_EQ(onDisk["version"], 1);
        ASSERT_EQ(onDisk["jobs"].size(), 1u);
        EXPECT_EQ(onDisk["jobs"][0]["status"], "done");
        EXPECT_FALSE(onDisk["jobs"][0]["ended"].is_null());

        // A job whose only link fails ends "failed" and leaves no archive, which the second
        // program confirms.
        const Json second = runJob(*run, box, {"fake:fail?err=ERROR:%20nope"}, "second.zip");
        ASSERT_FALSE(second["running"].get<bool>());
        // The first program is stopped before the second starts on the same HOME, so the second
        // can only know the jobs through the file.
        stopProgram(*run);
    }
    auto run = startServing(box);
    const Json jobs = history(*run);
    ASSERT_EQ(jobs.size(), 2u) << jobs.dump();

    // Index 0 is the job started last, because the history lists jobs newest first.
    const Json& newest = jobs[0];
    EXPECT_EQ(newest["status"], "failed");
    EXPECT_EQ(newest["zipPath"], "");
    EXPECT_FALSE(newest["zipExists"].get<bool>());
    ASSERT_EQ(newest["links"].size(), 1u);
    EXPECT_EQ(newest["links"][0]["status"], "error");
    // The stored error drops the "ERROR: " that the link's text carried, so "ERROR:%20nope" is
    // kept as "nope".
    EXPECT_EQ(newest["links"][0]["error"], "nope");

    const Json& oldest = jobs[1];
    firstId = oldest["id"];
    EXPECT_EQ(oldest["status"], "done");
    EXPECT_EQ(oldest["zipPath"], box.root.path + "/out/first.zip");
    EXPECT_TRUE(oldest["zipExists"].get<bool>());
    // The stored size must match the archive's real size on disk.
    EXPECT_EQ(oldest["zipSize"].get<uint64_t>(), fs::file_size(box.root.path + "/out/first.zip"));
    // Both stamps share one fixed text form, as in the record helper, so comparing them as strings
    // compares them in time.
    EXPECT_LE(oldest["started"].get<std::string>(), oldest["ended"].get<std::string>());
    EXPECT_EQ(oldest["settings"], (Json{{"outputDir", box.root.path + "/out"}, {"zipName", "first.zip"}, {"parallel", 1}}));
    ASSERT_EQ(oldest["links"].size(), 2u);
    EXPECT_EQ(oldest["links"][0], (Json{{"url", "fake:ok?title=one"}, {"status", "done"}, {"file", "one.mp4"}, {"error", ""}}));
    EXPECT_EQ(oldest["links"][1]["status"], "error");

    // The first job's archive, served by its id, with the usual headers.
    const auto zip = httpGet(run->port, "/api/zip?id=" + firstId);
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(zip.body, readFile(box.root.path + "/out/first.zip"));
    EXPECT_NE(header(zip, "Content-Disposition").find("first.zip"), std::string::npos);
    // A byte range of 0-3 gets 206 and exactly four bytes, the signature every zip archive begins
    // with.
    const auto range = httpRequest(run->port, "GET", "/api/zip?id=" + firstId, {{"Range", "bytes=0-3"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, "PK\x03\x04");
    // An unknown id and the failed job, which has no archive, both get 404.
    for (const std::string& target : std::vector<std::string>{"/api/zip?id=nope", "/api/zip?id=" + jobs[0]["id"].get<std::string>()})
        EXPECT_EQ(httpGet(run->port, target).status, 404) << target;
    // Once the archive is deleted by hand, the route answers "no archive" and the history reports
    // zipExists false, so existence is looked up when asked rather than taken from the stored
    // record.
    fs::remove(box.root.path + "/out/first.zip");
    EXPECT_EQ(httpGet(run->port, "/api/zip?id=" + firstId).body, "no archive\n");
    EXPECT_FALSE(history(*run)[1]["zipExists"].get<bool>());
}

// A job that is still running when the program is killed outright must come back "interrupted" on
// the next start, keeping its links in order.
TEST(History, AJobTheProgramDidNotFinishIsInterrupted) {
    Sandbox box;
    box.useFakeYtdlp();
    {
        auto run = startServing(box);
        // The first link sleeps 3 s, so the job is still running when the kill comes.
        const Json body = {{"urls", {"fake:sleep?ms=3000", "fake:ok"}}, {"outputDir", box.root.path + "/out"}};
        ASSERT_EQ(httpRequest(run->port, "POST", "/api/start", {}, body.dump()).status, 200);
        // The job is already in the file as "running" when the start request is answered.
        EXPECT_EQ(Json::parse(readFile(historyFile(box)))["jobs"][0]["status"], "running");
        ::kill(run->pid, SIGKILL);
        waitExit(*run, 5000);
    }
    auto run = startServing(box);
    const Json jobs = history(*run);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["status"], "interrupted");
    ASSERT_EQ(jobs[0]["links"].size(), 2u);
    EXPECT_EQ(jobs[0]["links"][0]["url"], "fake:sleep?ms=3000");
    EXPECT_EQ(jobs[0]["links"][1]["url"], "fake:ok");
    // Told once: the file says so too.
    EXPECT_EQ(Json::parse(readFile(historyFile(box)))["jobs"][0]["status"], "interrupted");
}

// In every case the program still serves an empty history, keeps the damaged bytes unchanged under
// a "history.json.bad-" name, says so on the console, and writes a fresh file for the next job.
TEST(History, AFileThatCannotBeReadIsSetAsideAndTheProgramServes) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"truncated", R"({"version":1,"jobs":[{"id":"a","started":"2026-01-01T00:00:00Z","sta)"},
        {"not JSON", "\x89PNG not a history"},
        {"wrong shape", R"({"version":1,"jobs":{"id":"a"}})"},
        {"a job of the wrong shape", R"({"version":1,"jobs":[{"id":7,"status":"done","links":[]}]})"},
        {"newer version", R"({"version":2,"jobs":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.useFakeYtdlp();
        // The folder is made first, so the damaged file is in place before the program loads it.
        fs::create_directories(fs::path(historyFile(box)).parent_path());
        writeFile(historyFile(box), c.content);
        auto run = startServing(box);
        EXPECT_EQ(history(*run), Json::array());

        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(fs::path(historyFile(box)).parent_path()))
            if (e.path().filename().string().starts_with("history.json.bad-")) aside.push_back(e.path());
        // Exactly one copy is set aside, and its content is byte for byte the file that was
        // written.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0].string()), c.content);
        const std::string console = readFile(run->stdoutPath);
        EXPECT_NE(console.find("the history could not be read"), std::string::npos) << console;

        // A new history begins.
        runJob(*run, box, {"fake:ok"}, "videos.zip");
        EXPECT_EQ(Json::parse(readFile(historyFile(box)))["jobs"].size(), 1u);
    }
}

// The file is seeded with exactly 200 records; one more job pushes out the oldest.
TEST(History, KeepsTheNewest200Jobs) {
    Sandbox box;
    box.useFakeYtdlp();
    Json jobs = Json::array();
    // Written in this order, "old-0" is the newest and "old-199" the oldest, so after the new job
    // "old-0" moves to index 1 and "old-199" is the one dropped.
    for (int i = 0; i < 200; ++i) jobs.push_back(record("old-" + std::to_string(i), "done"));
    fs::create_directories(fs::path(historyFile(box)).parent_path());
    writeFile(historyFile(box), Json{{"version", 1}, {"jobs", jobs}}.dump());

    auto run = startServing(box);
    runJob(*run, box, {"fake:ok"}, "videos.zip");
    const Json kept = history(*run);
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept[0]["status"], "done");
    EXPECT_NE(kept[0]["id"], "old-0");
    EXPECT_EQ(kept[1]["id"], "old-0");
    EXPECT_EQ(kept[199]["id"], "old-198");
}

// The history folder is made read-only before the program starts, so the history file is never
// created while the job still finishes and builds its archive.
TEST(History, AHistoryThatCannotBeWrittenIsLoggedAndTheJobStillSucceeds) {
    Sandbox box;
    box.useFakeYtdlp();
    const std::string folder = fs::path(historyFile(box)).parent_path().string();
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // As root, the folder's mode alone stops nothing: run without the capability that overrides it.
    std::vector<std::string> prefix;
    // As root, setpriv removes from the bounding set the capabilities that bypass file modes, so
    // the write fails as it would for any other user.
    if (::geteuid() == 0) prefix = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    auto run = startServing(box, prefix);
    const Json s = runJob(*run, box, {"fake:ok"}, "videos.zip");
    EXPECT_TRUE(s["done"].get<bool>()) << s.dump();
    EXPECT_TRUE(fs::exists(box.root.path + "/out/videos.zip"));
    EXPECT_FALSE(fs::exists(historyFile(box)));
    const std::string console = readFile(run->stdoutPath);
    EXPECT_NE(console.find("⚠ could not write the history: "), std::string::npos) << console;
    // What was not written is still answered until the program ends.
    EXPECT_EQ(history(*run).size(), 1u);
    ::chmod(folder.c_str(), 0755);
}

// Forgetting removes records only, never archives, and refuses what /api/start refuses, while the
// history route refuses another site's Origin too.
TEST(History, ForgetRemovesRecordsNeverFilesAndTakesTheGuardsOfStart) {
    Sandbox box;
    box.useFakeYtdlp();
    auto run = startServing(box);
    runJob(*run, box, {"fake:ok?title=a"}, "a.zip");
    runJob(*run, box, {"fake:ok?title=b"}, "b.zip");
    const Json jobs = history(*run);
    ASSERT_EQ(jobs.size(), 2u);
    const std::string newest = jobs[0]["id"];
    const std::string byId = Json{{"id", newest}}.dump();

    // This is the program's own origin, which the forget route accepts.
    const std::string origin = "http://127.0.0.1:" + std::to_string(run->port);
    const struct {
        const char* what;
        std::string method;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
    } refusals[] = {
        {"GET", "GET", {}, byId, 405},
        {"another site's Origin", "POST", {{"Origin", "http://example.com"}}, byId, 403},
        {"cross-site fetch", "POST", {{"Sec-Fetch-Site", "cross-site"}}, byId, 403},
        {"another Host", "POST", {{"Host", "evil.example:" + std::to_string(run->port)}}, byId, 403},
        {"not JSON", "POST", {}, "{", 400},
        {"neither key", "POST", {}, R"({"all":false})", 400},
        {"an id that is not a string", "POST", {}, R"({"id":7})", 400},
        {"an unknown id", "POST", {}, R"({"id":"nope"})", 404},
    };
    // Each refusal is sent on its own; none may remove a record, which the count of two after the
    // loop confirms.
    for (const auto& r : refusals) {
        const auto reply = httpRequest(run->port, r.method, "/api/forget", r.headers, r.body);
        EXPECT_EQ(reply.status, r.status) << r.what << ": " << reply.body;
    }
    EXPECT_EQ(history(*run).size(), 2u);
    EXPECT_EQ(httpRequest(run->port, "GET", "/api/history", {{"Origin", "http://example.com"}}).status, 403);

    // Forgetting by id removes only that job, here the newest, so the one left must have another
    // id.
    const auto one = httpRequest(run->port, "POST", "/api/forget", {{"Origin", origin}}, byId);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.body, R"({"ok":true})");
    ASSERT_EQ(history(*run).size(), 1u);
    EXPECT_NE(history(*run)[0]["id"], newest);
    // {"all":true} with no Origin header empties the history in memory and on disk, while both
    // archives stay in place.
    EXPECT_EQ(httpRequest(run->port, "POST", "/api/forget", {}, R"({"all":true})").status, 200);
    EXPECT_EQ(history(*run), Json::array());
    EXPECT_EQ(Json::parse(readFile(historyFile(box)))["jobs"], Json::array());
    EXPECT_TRUE(fs::exists(box.root.path + "/out/a.zip"));
    EXPECT_TRUE(fs::exists(box.root.path + "/out/b.zip"));
}
