// The downloader's version, its update and the JavaScript runtime it is given,
// through the real program with the stand-in downloader in its cache folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <thread>
#include <utility>

#include <signal.h>
#include <unistd.h>

#include "support/fake_ytdlp.h"
#include "support/http_client.h"
#include "support/process_watch.h"
#include "support/sandbox.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Field order matters here: the sandbox is declared first so the two path defaults below can be
// built from it, and members are destroyed in reverse order, so the run is torn down before the
// sandbox.
struct Program {
    Sandbox box;
    std::unique_ptr<ProgramRun> run;
    // The program's own copy of the downloader in its cache folder. Tests rewrite its version
    // file, contents and modification time to steer what the program reads.
    std::string ytdlp = box.cache + "/quorvel-ytdl/yt-dlp";
    std::string argvLog = box.root.path + "/argv.log";

    // ownPathOnly: the search path is the sandbox's folder of stand-ins alone.
    explicit Program(std::vector<std::string> env = {}, bool ownPathOnly = false) {
        box.useFakeYtdlp();
        if (ownPathOnly) env.push_back("PATH=" + box.fakeBin);
        env.push_back("FAKE_YTDLP_ARGV_LOG=" + argvLog);
        run = startProgram(box, env);
        // A failed wait is only recorded, and construction goes on, so later requests fail on
        // their own.
        EXPECT_TRUE(waitForServer(*run, box));
    }
    uint16_t port() const { return run->port; }
    HttpReply tools() { return httpGet(port(), "/api/tools"); }
    // Each call is a fresh /api/tools request, which is how tests check whether the program
    // answers from its cache or runs the downloader again.
    std::string version() { return nlohmann::json::parse(tools().body)["ytdlp"]; }
    // With an empty body the server picks the channel itself; the "a new release" case below shows
    // it reaching --update-to as "stable".
    HttpReply update(const std::string& body = "") { return httpRequest(port(), "POST", "/api/update", {}, body); }
    HttpReply start(const std::string& link) {
        return httpRequest(port(), "POST", "/api/start", {}, nlohmann::json{{"urls", {link}}, {"outputDir", "out"}}.dump());
    }
    nlohmann::json waitIdle() {
        nlohmann::json s;
        // Up to 1000 polls 10 ms apart, about ten seconds. It returns the first status whose
        // running is false; on timeout it records a failure and hands back the last status read.
        for (int i = 0; i < 1000; ++i) {
            s = nlohmann::json::parse(httpGet(port(), "/api/status").body);
            if (!s["running"].get<bool>()) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "job did not end";
        return s;
    }
    // The stand-in's runs whose first argument is first.
    std::vector<std::vector<std::string>> runsOf(const std::string& first) {
        std::vector<std::vector<std::string>> found;
        // The log is reread on every call, so the result covers every run since the program
        // started, across cases.
        for (auto& args : readFakeArgvLog(argvLog))
            if (!args.empty() && args[0] == first) found.push_back(std::move(args));
        return found;
    }
    // The update runs.
    std::vector<std::vector<std::string>> updateRuns() {
        std::vector<std::vector<std::string>> found;
        // An update run is recognised by --update-to anywhere in its arguments, because it comes
        // after --ignore-config rather than first.
        for (auto& args : readFakeArgvLog(argvLog))
            if (std::find(args.begin(), args.end(), "--update-to") != args.end()) found.push_back(std::move(args));
        return found;
    }
    // The arguments of the last download run.
    std::vector<std::string> lastDownload() {
        std::vector<std::string> last;
        // Download runs are the ones starting with -f. Each match overwrites the previous one, so
        // the latest in the log wins.
        for (auto& args : readFakeArgvLog(argvLog))
            if (!args.empty() && args[0] == "-f") last = std::move(args);
        return last;
    }
};

// Quoted and escaped JSON form of a string, so expected bodies can embed sandbox paths exactly as
// the server serialises them.
std::string jsonString(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

TEST(Tools, TheVersionIsReadOnceAndAgainOnlyWhenTheFileChanges) {
    Program p({"FAKE_YTDLP_VERSION=2025.11.11"});
    writeFile(p.box.binDir + "/deno", "#!/bin/sh\necho 'deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)'\n");
    fs::permissions(p.box.binDir + "/deno", fs::perms::owner_all);
    const auto first = p.tools();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(header(first, "Content-Type"), "application/json");
    EXPECT_EQ(header(first, "Cache-Control"), "no-store");
    // jsRuntimeText keeps only "deno 2.9.6" from the script's longer first line, and
    // jsRuntimeVersion holds just the number.
    EXPECT_EQ(first.body, R"({"ytdlp":"2025.11.11","ytdlpPath":)" + jsonString(p.ytdlp) +
                              R"(,"ffmpeg":"/usr/bin/ffmpeg","jsRuntime":)" + jsonString(p.box.binDir + "/deno") +
                              R"(,"jsRuntimeVersion":"2.9.6","jsRuntimeText":"deno 2.9.6","channel":""})");
    EXPECT_EQ(p.tools().body, first.body);
    EXPECT_EQ(p.runsOf("--version").size(), 1u);

    // The stand-in answers from its version file first; writing it alone changes nothing we check.
    const auto stamp = fs::last_write_time(p.ytdlp);
    // The cases run in order and each builds on the one before, so reads is a running total.
    // Writing the version file alone leaves 2025.11.11 with 1 read. Moving the time an hour
    // forward gives 2026.01.01 with 2 reads. Doing nothing keeps 2. Growing the file while
    // restoring that same time gives 2026.02.02 with 3 reads.
    const struct {
        const char* change;
        std::function<void()> apply;
        std::string version;
        size_t reads;
    } cases[] = {
        {"the version file only", [&] { writeFile(p.ytdlp + ".version", "2026.01.01\n"); }, "2025.11.11", 1},
        {"the modification time", [&] { fs::last_write_time(p.ytdlp, stamp + std::chrono::hours(1)); }, "2026.01.01", 2},
        {"nothing", [] {}, "2026.01.01", 2},
        {"the size, same time",
         [&] {
             writeFile(p.ytdlp + ".version", "2026.02.02\n");
             const std::string bytes = readFile(p.ytdlp);
             writeFile(p.ytdlp, bytes + "trailing bytes");
             // The time is set back to the one already seen, so only the size differs from what
             // the cache recorded.
             fs::last_write_time(p.ytdlp, stamp + std::chrono::hours(1));
         },
         "2026.02.02", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply();
        EXPECT_EQ(p.version(), c.version);
        EXPECT_EQ(p.runsOf("--version").size(), c.reads);
    }
    // Every version read passes --version and nothing else.
    for (const auto& args : p.runsOf("--version")) EXPECT_EQ(args, std::vector<std::string>{"--version"});
}

TEST(Tools, AVersionThatCannotBeReadIsEmptyWithTheReasonOnTheConsole) {
    Sandbox box;
    const std::string dir = box.cache + "/quorvel-ytdl";
    fs::create_directories(dir);
    writeFile(dir + "/yt-dlp", "#!/bin/sh\necho 'broken' >&2\nexit 2\n");
    fs::permissions(dir + "/yt-dlp", fs::perms::owner_all);
    // Narrowing the search path leaves ffmpeg and the runtime empty in the expected body.
    auto run = startProgram(box, {"PATH=" + box.fakeBin});
    ASSERT_TRUE(waitForServer(*run, box));
    const auto reply = httpGet(run->port, "/api/tools");
    EXPECT_EQ(reply.status, 200);
    // The version is empty, but the path of the file that failed is still reported.
    EXPECT_EQ(reply.body, R"({"ytdlp":"","ytdlpPath":)" + jsonString(dir + "/yt-dlp") + R"(,"ffmpeg":"","jsRuntime":"","jsRuntimeVersion":"","jsRuntimeText":"","channel":""})");
    const std::string line = "⚠ yt-dlp version unknown: " + dir + "/yt-dlp --version: exit status 2\n";
    std::string console;
    // The warning may reach the console after the reply has been sent, so stdout is polled up to
    // 100 times at 20 ms, about two seconds.
    for (int i = 0; i < 100 && console.find(line) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        console = readFile(run->stdoutPath);
    }
    EXPECT_NE(console.find(line), std::string::npos) << console;
}

TEST(Update, ItsOutcomesChannelsAndTheVersionThatFollows) {
    const std::string missing = "the updated yt-dlp is missing: an antivirus program may have removed it\n";
    const struct {
        const char* name;
        std::string update;   // FAKE_YTDLP_UPDATE
        std::string request;  // the request's body
        std::string channel;  // what reaches --update-to
        int status;
        std::string body;
        std::string versionAfter;  // "": the built-in copy is provisioned again
        std::string channelAfter;  // in /api/tools
    } cases[] = {
        {"a new release", "2026.08.19.1", "", "stable", 200,
         R"({"ok":true,"version":"2026.08.19.1","output":"Current version: stable@2025.11.11\nLatest version: stable@2026.08.19.1\nUpdated yt-dlp to stable@2026.08.19.1\n"})",
         "2026.08.19.1", "stable"},
        {"the nightly channel", "2026.12.01.232919", R"({"channel":"nightly"})", "nightly", 200,
         R"({"ok":true,"version":"2026.12.01.232919","output":"Current version: stable@2025.11.11\nLatest version: nightly@2026.12.01.232919\nUpdated yt-dlp to nightly@2026.12.01.232919\n"})",
         "2026.12.01.232919", "nightly"},
        {"already the latest", "", R"({"channel":"stable"})", "stable", 200,
         R"({"ok":true,"version":"2025.11.11","output":"Current version: stable@2025.11.11\nyt-dlp is up to date (stable@2025.11.11)\n"})",
         "2025.11.11", "stable"},
        // yt-dlp's reason is its ERROR line, whatever it printed after it.
        {"a failure", "fail", R"({"channel":null})", "stable", 500,
         "update failed: ERROR: Unable to download the latest version: fake network down\n", "2025.11.11", ""},
        // The built-in copy takes the place of a file gone or empty after "success".
        {"gone after success", "vanish", "", "stable", 500, missing, "", ""},
        {"empty after success", "empty", "", "stable", 500, missing, "", ""},
    };
    // Each case starts its own program, so no update state or rewritten file carries over into the
    // next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p({"FAKE_YTDLP_VERSION=2025.11.11", "FAKE_YTDLP_UPDATE=" + c.update});
        EXPECT_EQ(p.version(), "2025.11.11");
        const auto reply = p.update(c.request);
        EXPECT_EQ(reply.status, c.status);
        // Success answers with JSON and failure with plain text, as the header checks show.
        EXPECT_EQ(header(reply, "Content-Type"), c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
        EXPECT_EQ(reply.body, c.body);
        // Exactly one update run per request, always with --ignore-config. A null channel still
        // reaches the downloader as "stable".
        EXPECT_EQ(p.updateRuns(), (std::vector<std::vector<std::string>>{{"--ignore-config", "--update-to", c.channel}}));
        // An empty versionAfter marks a file that was gone or empty after the update. The next
        // report puts the built-in copy back, checked byte for byte against
        // QUORVEL_YTDLP_EMBEDDED.
        if (c.versionAfter.empty()) {
            // The next use provisions the built-in copy again.
            EXPECT_EQ(p.tools().status, 200);
            // Comparing with == inside EXPECT_TRUE keeps a failure from printing both files'
            // bytes.
            EXPECT_TRUE(readFile(p.ytdlp) == readFile(QUORVEL_YTDLP_EMBEDDED));
            continue;
        }
        EXPECT_EQ(p.version(), c.versionAfter);
        // A failed update leaves the reported channel empty, while a successful one reports the
        // channel it used.
        EXPECT_EQ(nlohmann::json::parse(p.tools().body)["channel"], c.channelAfter);
        // A job after the update runs the file the update left.
        ASSERT_EQ(p.start("fake:ok").status, 200);
        EXPECT_TRUE(p.waitIdle()["done"].get<bool>());
    }
}

// The refused bodies are an unknown name, a capitalised name, a pinned version, a number, an array
// and broken JSON. Either message is accepted because the test does not pin which check answers
// each body.
TEST(Update, AChannelOtherThanStableOrNightlyIsRefusedBeforeAnythingRuns) {
    Program p({"FAKE_YTDLP_UPDATE=2026.08.19.1"});
    for (const std::string body : {R"({"channel":"master"})", R"({"channel":"Nightly"})", R"({"channel":"stable@2025.01.01"})",
                                   R"({"channel":1})", R"(["stable"])", "{"}) {
        const auto reply = p.update(body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_TRUE(reply.body == "channel must be \"stable\" or \"nightly\"\n" || reply.body == "bad json: expected an object\n")
            << body << ": " << reply.body;
    }
    // No refused body reached the downloader.
    EXPECT_TRUE(p.updateRuns().empty());
}

TEST(Update, AJobAndAnUpdateExcludeEachOther) {
    Program p({"FAKE_YTDLP_UPDATE=2026.08.19.1", "FAKE_YTDLP_UPDATE_SLEEP=1500"});

    // The job sleeps for 1500 ms, so the update request below arrives while the job is still
    // running.
    ASSERT_EQ(p.start("fake:ok?sleep=1500").status, 200);
    const auto during = p.update();
    EXPECT_EQ(during.status, 409);
    EXPECT_EQ(during.body, "already running\n");
    EXPECT_TRUE(p.waitIdle()["done"].get<bool>());
    // The refused update never started the downloader.
    EXPECT_TRUE(p.updateRuns().empty());

    // Status snapshot taken after the job ends, compared again while the update runs.
    const std::string statusBefore = httpGet(p.port(), "/api/status").body;
    // The update request runs on its own thread because its reply only comes once the update has
    // finished.
    auto updating = std::async(std::launch::async, [&] { return p.update(); });
    for (int i = 0; i < 500 && p.updateRuns().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(p.updateRuns().size(), 1u);
    const auto refused = p.start("fake:ok");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, "already running\n");
    EXPECT_EQ(p.update().body, "already running\n");
    // An update is no job: the status document stays exactly as it was.
    EXPECT_EQ(httpGet(p.port(), "/api/status").body, statusBefore);
    // A report asked for meanwhile answers at once, with the version from before.
    const auto report = nlohmann::json::parse(p.tools().body);
    EXPECT_EQ(report["ytdlp"], "2024.04.09");
    EXPECT_EQ(report["updating"], true);

    // Blocks until the update's reply arrives.
    const auto updated = updating.get();
    EXPECT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(p.version(), "2026.08.19.1");
    // Still one update run: the second update request, refused above, ran nothing.
    EXPECT_EQ(p.updateRuns().size(), 1u);
    EXPECT_EQ(p.start("fake:ok").status, 200);
    EXPECT_TRUE(p.waitIdle()["done"].get<bool>());
}

// The running update's process id, from the stand-in's log of its runs.
long updatePid(const std::string& pidLog) {
    std::istringstream in(readFile(pidLog));
    long pid = 0;
    std::string first;
    while (in >> pid) {
        std::getline(in, first);
        if (first == " --ignore-config") return pid;
    }
    return 0;
}

bool endsWithin(long pid, std::chrono::milliseconds limit) { return processEndsWithin(pid, limit); }

// An update that hangs holds nothing up: /api/tools answers at once with the
// version read before it, and a stop, Ctrl+C or even SIGKILL of the program ends it.
TEST(Update, AHangingUpdateAnswersAtOnceAndEndsWhenStoppedOrWithTheProgram) {
    // The cases end the hanging update through the stop endpoint, through SIGTERM, and through
    // SIGKILL of the program.
    const struct {
        const char* how;
        int signal;  // 0: /api/stop
    } cases[] = {{"/api/stop", 0}, {"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The file name carries this test process's id, so concurrent test processes write
        // different logs. It is removed before and after each case.
        const std::string pidLog = fs::temp_directory_path() / ("quorvel-update-pids-" + std::to_string(::getpid()));
        fs::remove(pidLog);
        // A 60 second sleep keeps the update hanging far longer than any wait in the test. The
        // true argument narrows the search path, so ffmpeg and the runtime are empty below.
        Program p({"FAKE_YTDLP_VERSION=2025.11.11", "FAKE_YTDLP_UPDATE=2026.08.19.1", "FAKE_YTDLP_UPDATE_SLEEP=60000",
                   "FAKE_YTDLP_PID_LOG=" + pidLog},
                  true);
        auto updating = std::async(std::launch::async, [&] { return p.update(); });
        long pid = 0;
        // Polls up to 1000 times at 10 ms for the update's process id.
        for (int i = 0; i < 1000 && pid == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid = updatePid(pidLog);
        }
        ASSERT_NE(pid, 0);

        const auto t0 = std::chrono::steady_clock::now();
        const auto tools = p.tools();
        // The report must come back within a second even though the update hangs.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_EQ(tools.status, 200);
        // The body reports the version read before the update, plus updating: true.
        EXPECT_EQ(tools.body, R"({"ytdlp":"2025.11.11","ytdlpPath":)" + jsonString(p.ytdlp) +
                                  R"(,"ffmpeg":"","jsRuntime":"","jsRuntimeVersion":"","jsRuntimeText":"","channel":"","updating":true})");

        if (c.signal == 0) {
            const auto stop = httpRequest(p.port(), "POST", "/api/stop");
            EXPECT_EQ(stop.status, 200) << stop.body;
            ASSERT_EQ(updating.wait_for(std::chrono::seconds(2)), std::future_status::ready);
            const auto reply = updating.get();
            // A stopped update answers 500 with "update stopped", and its process must be gone
            // within two seconds.
            EXPECT_EQ(reply.status, 500);
            EXPECT_EQ(reply.body, "update stopped\n");
            EXPECT_TRUE(endsWithin(pid, std::chrono::seconds(2)));
            // The file is the one from before, and the next job or update may start.
            EXPECT_EQ(p.version(), "2025.11.11");
            // Once the update has ended, the updating field is left out of the report entirely.
            EXPECT_EQ(p.tools().body.find("updating"), std::string::npos);
            ASSERT_EQ(p.start("fake:ok").status, 200);
            EXPECT_TRUE(p.waitIdle()["done"].get<bool>());
        } else {
            // The test expects waitExit to report 128 plus the signal number. The update process
            // must end with the program, even after SIGKILL.
            ASSERT_EQ(::kill(p.run->pid, c.signal), 0);
            EXPECT_EQ(waitExit(*p.run, 5000), 128 + c.signal);
            EXPECT_TRUE(endsWithin(pid, std::chrono::seconds(2)));
            (void)updating.get();
        }
        fs::remove(pidLog);
    }
}

// Stand-in runtimes ("NAME VERSION", answering --version as the real one
// does; "NAME" alone answers nothing readable; "NAME/" is a folder) beside the
// program ("@") or on the search path ("%"); the stand-in downloader claims
// each version in turn.
TEST(JsRuntime, ReachesDownloadsOnlyWhenNewEnoughAndTheDownloaderTakesIt) {
    // The narrowed search path means only the runtimes each case places can be found.
    Program p({}, true);
    const struct {
        const char* name;
        std::vector<std::string> beside;
        std::vector<std::string> onPath;
        std::string ytdlp;
        std::string found;  // /api/tools' jsRuntime
        std::string text;   // its jsRuntimeText
        bool passed;        // whether downloads get --js-runtimes
    } cases[] = {
        {"none anywhere", {}, {}, "2026.08.19.1", "", "", false},
        {"node 22", {}, {"node 22.0.0"}, "2025.11.12", "%/node", "node 22.0.0", true},
        {"node 20 is too old", {}, {"node 20.20.2"}, "2026.08.19.1", "%/node", "node 20.20.2 is too old (22 or newer needed)", false},
        {"deno 2.3", {"deno 2.3.0"}, {}, "2026.08.19.1", "@/deno", "deno 2.3.0", true},
        {"deno 2.2 is too old", {"deno 2.2.12"}, {}, "2026.08.19.1", "@/deno", "deno 2.2.12 is too old (2.3 or newer needed)", false},
        {"past a too old one to the next", {"deno 2.2.12"}, {"node 22.1.0"}, "2026.08.19.1", "%/node", "node 22.1.0", true},
        {"a version that can't be read", {"deno"}, {}, "2026.08.19.1", "@/deno", "deno (version unreadable)", false},
        {"a downloader one day too old for the option", {}, {"node 24.0.0"}, "2025.11.11", "%/node", "node 24.0.0", false},
        {"beside the program wins over the search path", {"node 24.0.0"}, {"deno 2.9.6"}, "2025.11.12", "@/node", "node 24.0.0", true},
        {"deno before node beside the program", {"deno 2.9.6", "node 24.0.0"}, {}, "2026.08.19.1", "@/deno", "deno 2.9.6", true},
        {"deno before node on the search path", {}, {"node 22.0.0", "deno 2.9.6"}, "2026.08.19.1", "%/deno", "deno 2.9.6", true},
        {"a folder beside the program is no runtime", {"deno/"}, {"node 22.0.0"}, "2025.11.12.1", "%/node", "node 22.0.0", true},
    };
    // An entry ending in "/" becomes a folder. Otherwise it becomes a script: deno prints "deno
    // VERSION (...)" and then a v8 line, node prints "vVERSION", and an entry with no version
    // prints "not a version".
    auto place = [](const std::string& dir, const std::string& entry) {
        if (entry.ends_with('/')) {
            fs::create_directories(dir + "/" + entry);
            return;
        }
        // For example, "node 22.0.0" gives name "node" and version "22.0.0", while "deno" gives an
        // empty version.
        const std::string name = entry.substr(0, entry.find(' '));
        const std::string version = entry.find(' ') == std::string::npos ? "" : entry.substr(entry.find(' ') + 1);
        std::string says = "echo 'not a version'";
        if (!version.empty()) says = name == "deno" ? "echo 'deno " + version + " (stable, release, x86_64-unknown-linux-gnu)'; echo 'v8 14.0'"
                                                    : "echo 'v" + version + "'";
        writeFile(dir + "/" + name, "#!/bin/sh\n" + says + "\n");
        fs::permissions(dir + "/" + name, fs::perms::owner_all);
    };
    // Each case moves the file a further minute past the baseline, so every case looks changed and
    // the version it wrote is read again.
    const auto stamp = fs::last_write_time(p.ytdlp);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runtimes from earlier cases are cleared from both folders first.
        for (const auto* dir : {&p.box.binDir, &p.box.fakeBin})
            for (const char* name : {"deno", "node"}) fs::remove_all(*dir + "/" + name);
        for (const auto& e : c.beside) place(p.box.binDir, e);
        for (const auto& e : c.onPath) place(p.box.fakeBin, e);
        // A new modification time, so the version is read again.
        writeFile(p.ytdlp + ".version", c.ytdlp);
        fs::last_write_time(p.ytdlp, stamp + std::chrono::minutes(++n));

        // Expands the "@" and "%" shorthands into the two sandbox folders.
        std::string found = c.found;
        if (found.starts_with('@')) found.replace(0, 1, p.box.binDir);
        if (found.starts_with('%')) found.replace(0, 1, p.box.fakeBin);
        const auto tools = nlohmann::json::parse(p.tools().body);
        EXPECT_EQ(tools["ytdlp"], c.ytdlp);
        EXPECT_EQ(tools["jsRuntime"], found);
        EXPECT_EQ(tools["jsRuntimeText"], c.text);
        // The version of the stand-in found, as placed.
        std::string version;
        // Searches the list the found runtime came from for an entry naming it with a version. For
        // "%/node" with "node 22.0.0" on the path this gives "22.0.0". A bare "deno", or an empty
        // found, gives "".
        for (const auto& e : c.found.starts_with('@') ? c.beside : c.onPath)
            if (!c.found.empty() && e.starts_with(fs::path(found).filename().string() + " ")) version = e.substr(e.find(' ') + 1);
        EXPECT_EQ(tools["jsRuntimeVersion"], version);

        ASSERT_EQ(p.start("fake:ok").status, 200);
        EXPECT_TRUE(p.waitIdle()["done"].get<bool>());
        const auto args = p.lastDownload();
        ASSERT_FALSE(args.empty());
        const auto at = std::find(args.begin(), args.end(), "--js-runtimes");
        if (c.passed) {
            ASSERT_NE(at, args.end());
            ASSERT_NE(at + 1, args.end());
            EXPECT_EQ(*(at + 1), fs::path(found).filename().string() + ":" + found);
        } else {
            EXPECT_EQ(at, args.end());
        }
    }
}

TEST(JsRuntime, AJobWithACookieSourceAndNoRuntimeSaysSitesThatNeedALoginNeedOne) {
    // The downloader is new enough to take --js-runtimes, and the narrowed search path starts the
    // test with no runtime found.
    Program p({"FAKE_YTDLP_VERSION=2026.08.19.1"}, true);
    const std::string warning = "sites that need a login also need one";
    // How many times the job's log gave the warning (the log runs on from job to job).
    size_t before = 0;
    // Starts a job with the given cookie source and returns how many new warning lines the log
    // gained. std::exchange stores the new total in before and yields the old one for the
    // subtraction.
    auto warnings = [&](const std::string& cookiesFromBrowser) {
        const nlohmann::json request{{"urls", {"fake:ok"}}, {"outputDir", "out"}, {"cookiesFromBrowser", cookiesFromBrowser}};
        EXPECT_EQ(httpRequest(p.port(), "POST", "/api/start", {}, request.dump()).status, 200);
        const auto status = p.waitIdle();
        EXPECT_TRUE(status["done"].get<bool>()) << status.dump();
        size_t n = 0;
        for (const auto& line : status["log"]) n += line.get<std::string>().find(warning) != std::string::npos;
        return n - std::exchange(before, n);
    };
    // The warning appears only when a cookie source is given.
    EXPECT_EQ(warnings("firefox"), 1u);
    EXPECT_EQ(warnings(""), 0u);
    // A runtime too old to be handed over leaves the warning; one new enough ends it.
    for (const auto& [says, count] : {std::pair{"v20.20.2", 1u}, std::pair{"v22.0.0", 0u}}) {
        // First v20.20.2, too old, which keeps the warning, then v22.0.0, which removes it.
        writeFile(p.box.binDir + "/node", std::string("#!/bin/sh\necho ") + says + "\n");
        fs::permissions(p.box.binDir + "/node", fs::perms::owner_all);
        EXPECT_EQ(warnings("firefox"), count) << says;
    }
}
