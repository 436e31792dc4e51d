// Asking what a link holds: the prober in-process with the stand-in
// downloader, and /api/probe on the real program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "job/job_state.h"
#include "job/probe.h"
#include "support/fake_ytdlp.h"
#include "support/http_client.h"
#include "support/sandbox.h"
#include "support/test_env.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Alive and not a zombie waiting for a parent that is gone.
bool alive(long pid) {
    // The state letter sits one space after the ")" that closes the command name. Searching from
    // the last ")" keeps a name that itself contains ")" from misleading the parse. A /proc entry
    // that is missing or unreadable counts as not alive.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls every 5 ms and returns false once the deadline passes, so with the default a check that
// never holds costs about 10 s.
template <class Check>
bool waitUntil(Check check, std::chrono::milliseconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The "pids: OWN CHILD" lines the stand-in's grandchild step logs.
std::vector<long> loggedPids(const std::string& path) {
    // Every word other than the "pids:" tag is parsed as a number, so each logged line adds two
    // ids. std::stol throws on any other word.
    std::vector<long> pids;
    std::istringstream in(readFile(path));
    for (std::string word; in >> word;)
        if (word != "pids:") pids.push_back(std::stol(word));
    return pids;
}

// Each test gets a fresh temporary directory and points FAKE_YTDLP_ARGV_LOG at a file inside it,
// so every downloader run appends its arguments there. The ScopedEnv is held in an optional so it
// is set only in SetUp, after dir and argvLog exist.
struct ProberTest : ::testing::Test {
    TempDir dir;
    std::string argvLog = dir.path + "/argv.log";
    std::optional<ScopedEnv> argvEnv;
    void SetUp() override { argvEnv.emplace("FAKE_YTDLP_ARGV_LOG", argvLog); }
    // The probes the stand-in ran; a version read (for --js-runtimes) is not one.
    std::vector<std::vector<std::string>> probeRuns() const {
        auto all = readFakeArgvLog(argvLog);
        // Runs whose first argument is not -J are dropped, so a call that only reads the version
        // is not counted as a probe.
        std::erase_if(all, [](const auto& args) { return args.empty() || args.front() != "-J"; });
        return all;
    }
    size_t runs() const { return probeRuns().size(); }
    // runLimit bounds a single downloader run, and keep is how long an answer is reused. Any other
    // ProbeLimits field keeps its default.
    static ProbeLimits limits(std::chrono::milliseconds runLimit = 60s, std::chrono::milliseconds keep = 10min) {
        ProbeLimits l;
        l.runLimit = runLimit;
        l.keep = keep;
        return l;
    }
};

}  // namespace

// The query of each fake: URL sets what the downloader prints. Of the three err lines, only the
// one starting with "ERROR:" becomes the answer, with that prefix removed. A link the downloader
// does not know yields "Unsupported URL". Output that is not JSON yields a fixed message.
TEST_F(ProberTest, DescribesAVideoAListAndAnUnreadableLink) {
    Prober prober(limits(), QUORVEL_FAKE_YTDLP);
    const struct {
        std::string url;
        ProbeAnswer::Kind kind;
        std::string text;  // the JSON (compared as JSON) or the error
    } cases[] = {
        {"fake:ok?title=Clip%20%22one%22&duration=61.5&thumbnail=http://t.example/c.jpg", ProbeAnswer::Described,
         R"({"url":"fake:ok?title=Clip%20%22one%22&duration=61.5&thumbnail=http://t.example/c.jpg","title":"Clip \"one\"",)"
         R"("kind":"video","duration":61.5,"thumbnail":"http://t.example/c.jpg",)"
         R"("entries":[{"index":1,"title":"Clip \"one\"","duration":61.5}]})"},
        {"fake:ok?title=Live&duration=none", ProbeAnswer::Described,
         R"({"url":"fake:ok?title=Live&duration=none","title":"Live","kind":"video","duration":null,"thumbnail":"",)"
         R"("entries":[{"index":1,"title":"Live","duration":null}]})"},
        // A list's own duration is null whatever its entries last.
        {"fake:ok?entries=3&title=Page&duration=7", ProbeAnswer::Described,
         R"j({"url":"fake:ok?entries=3&title=Page&duration=7","title":"Page","kind":"list","duration":null,"thumbnail":"",)j"
         R"j("entries":[{"index":1,"title":"Page (1)","duration":7},{"index":2,"title":"Page (2)","duration":7},)j"
         R"j({"index":3,"title":"Page (3)","duration":7}]})j"},
        {"fake:fail?err=WARNING:%20slow&err=ERROR:%20[generic]%20Unable%20to%20download%20webpage:%20HTTP%20Error%20404&err=done",
         ProbeAnswer::Unreadable, "[generic] Unable to download webpage: HTTP Error 404"},
        {"https://unknown.example/v", ProbeAnswer::Unreadable, "Unsupported URL: https://unknown.example/v"},
        {"fake:ok?out=not%20json", ProbeAnswer::Unreadable, "yt-dlp gave no description of the link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The three fields are the URL, a cookies file and a browser to take cookies from; an
        // empty string means none.
        const ProbeAnswer answer = prober.probe({c.url, "", ""});
        EXPECT_EQ(answer.kind, c.kind) << answer.text;
        // Described answers are compared as parsed JSON, so key order and spacing do not matter.
        // Other kinds carry plain text, which is compared exactly.
        if (c.kind == ProbeAnswer::Described) EXPECT_EQ(Json::parse(answer.text), Json::parse(c.text));
        else EXPECT_EQ(answer.text, c.text);
    }
    // The run asks for flat entries, and for the video of a link that is both, as a job fetches it.
    const auto logged = probeRuns();
    ASSERT_FALSE(logged.empty());
    const auto& first = logged.front();
    // The first three arguments are fixed. The URL comes last, after "--", so a URL starting with
    // "-" cannot be read as an option.
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              (std::vector<std::string>{"-J", "--flat-playlist", "--no-playlist"}));
    EXPECT_EQ(std::vector<std::string>(first.end() - 2, first.end()), (std::vector<std::string>{"--", cases[0].url}));
    // A user's own yt-dlp config does not apply.
    EXPECT_NE(std::find(first.begin(), first.end(), "--ignore-config"), first.end());
}

TEST_F(ProberTest, AListOfMoreThanAThousandEntriesIsCut) {
    Prober prober(limits(), QUORVEL_FAKE_YTDLP);
    // Exactly 1000 entries pass uncut. 1500 are cut to indices 1 through 1000 with truncated set
    // to true. doc.value with a default accepts an uncut answer whether the key is false or
    // absent.
    for (const auto& [entries, truncated] : {std::pair{1000, false}, std::pair{1500, true}}) {
        const ProbeAnswer answer = prober.probe({"fake:ok?entries=" + std::to_string(entries), "", ""});
        ASSERT_EQ(answer.kind, ProbeAnswer::Described) << answer.text;
        const Json doc = Json::parse(answer.text);
        EXPECT_EQ(doc["entries"].size(), 1000u);
        EXPECT_EQ(doc["entries"].back()["index"], 1000);
        EXPECT_EQ(doc.value("truncated", false), truncated);
    }
}

// The downloader sleeps 30 s and starts a child that also sleeps 30 s, and it logs one line
// holding both ids. A 500 ms limit must end both processes, well inside the 20 s bound.
TEST_F(ProberTest, APastTheLimitEndsItsWholeTree) {
    const std::string pidLog = dir.path + "/pids.log";
    ScopedEnv pidEnv("FAKE_YTDLP_GRANDCHILD_LOG", pidLog);
    Prober prober(limits(500ms), QUORVEL_FAKE_YTDLP);
    const auto started = std::chrono::steady_clock::now();
    const ProbeAnswer answer = prober.probe({"fake:sleep?grandchild=30000&ms=30000", "", ""});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(answer.kind, ProbeAnswer::TimedOut);
    EXPECT_EQ(answer.text, "probe timed out");
    const auto pids = loggedPids(pidLog);
    ASSERT_EQ(pids.size(), 2u);
    // An ended process can linger in /proc for a moment, so each id is polled for up to 3 s.
    for (long pid : pids) EXPECT_TRUE(waitUntil([&] { return !alive(pid); }, 3s)) << pid;
    // A timeout is not remembered: the next ask runs again.
    (void)prober.probe({"fake:sleep?grandchild=30000&ms=30000", "", ""});
    EXPECT_EQ(runs(), 2u);
}

// All five probes block on a gate file that does not yet exist. Four reach the downloader, and the
// fifth must wait for a slot until the gate is written.
TEST_F(ProberTest, FourRunAtOnceBesideTheJobAndAFifthWaitsWithoutItsWaitCounting) {
    Prober prober(limits(), QUORVEL_FAKE_YTDLP);
    const std::string gate = dir.path + "/gate";
    std::vector<std::future<ProbeAnswer>> answers;
    for (int i = 1; i <= 5; ++i)
        answers.push_back(std::async(std::launch::async, [&, i] {
            return prober.probe({"fake:ok?wait=" + gate + "&title=v" + std::to_string(i), "", ""});
        }));
    ASSERT_TRUE(waitUntil([&] { return runs() == 4; })) << runs();
    // The extra 300 ms gives a fifth run time to appear in the log if one could start.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs(), 4u) << "a fifth probe ran while four did";
    {
        // Probes never hold the job: one can start while they run.
        auto claim = jobState.tryClaim();
        EXPECT_TRUE(claim.has_value());
    }
    writeFile(gate, "");
    for (auto& a : answers) EXPECT_EQ(a.get().kind, ProbeAnswer::Described);
    EXPECT_EQ(runs(), 5u);

    // Each takes 1 s against a limit of 1.6 s; the fifth waits about 1 s for a slot first.
    Prober limited(limits(1600ms), QUORVEL_FAKE_YTDLP);
    answers.clear();
    for (int i = 1; i <= 5; ++i)
        answers.push_back(std::async(std::launch::async, [&, i] {
            return limited.probe({"fake:ok?sleep=1000&title=w" + std::to_string(i), "", ""});
        }));
    for (auto& a : answers) EXPECT_EQ(a.get().kind, ProbeAnswer::Described);
}

// Answers are cached by URL plus the effective cookie source. A browser source or a cookies file
// each forces a new run, and file plus firefox reuses the file-only answer, so the count stays at
// 3. The same failing URL runs twice because failures are not cached.
TEST_F(ProberTest, AnswersAreRememberedPerLinkAndCookieSourceAndFailuresAreNot) {
    Prober prober(limits(), QUORVEL_FAKE_YTDLP);
    const std::string cookies = dir.path + "/cookies.txt";
    writeFile(cookies, "# Netscape HTTP Cookie File\n");
    const struct {
        ProbeQuery query;
        size_t runsAfter;
    } steps[] = {
        {{"fake:ok?title=a", "", ""}, 1},
        {{"fake:ok?title=a", "", ""}, 1},
        {{"fake:ok?title=a", "", "firefox"}, 2},
        {{"fake:ok?title=a", cookies, ""}, 3},
        {{"fake:ok?title=a", cookies, "firefox"}, 3},  // the file wins, so the source is the same
        {{"fake:ok?title=b", "", ""}, 4},
        {{"fake:fail?err=ERROR:%20gone", "", ""}, 5},
        {{"fake:fail?err=ERROR:%20gone", "", ""}, 6},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.query.url + " | " + s.query.cookiesFile + " | " + s.query.cookiesFromBrowser);
        (void)prober.probe(s.query);
        EXPECT_EQ(runs(), s.runsAfter);
    }
    const auto last = probeRuns();
    // In run order, index 1 is the firefox probe and index 2 the cookies-file probe; each must
    // carry its own option.
    EXPECT_NE(std::find(last[1].begin(), last[1].end(), "--cookies-from-browser"), last[1].end());
    EXPECT_NE(std::find(last[2].begin(), last[2].end(), cookies), last[2].end());
    // The count of 7 below, one more than the six steps, shows that this missing-file probe ran
    // nothing.
    EXPECT_EQ(prober.probe({"fake:ok?title=a", dir.path + "/none.txt", ""}).text,
              "cookies file not found: " + dir.path + "/none.txt");

    // Remembered for a while only.
    Prober brief(limits(60s, 200ms), QUORVEL_FAKE_YTDLP);
    (void)brief.probe({"fake:ok?title=c", "", ""});
    (void)brief.probe({"fake:ok?title=c", "", ""});
    // With keep at 200 ms, the second ask is served from memory and the count stays at 7. After a
    // 300 ms sleep, the third ask runs again.
    EXPECT_EQ(runs(), 7u);
    std::this_thread::sleep_for(300ms);
    (void)brief.probe({"fake:ok?title=c", "", ""});
    EXPECT_EQ(runs(), 8u);
}

// With one slot, the first probe holds it for 30 s while the second waits. endAll must end both
// promptly as Failed, and the waiting probe must never reach the downloader, which leaves one run.
TEST_F(ProberTest, EndingAllEndsRunningProbesAndRefusesWaitingOnes) {
    ProbeLimits one = limits();
    one.slots = 1;
    Prober prober(one, QUORVEL_FAKE_YTDLP);
    auto running = std::async(std::launch::async, [&] { return prober.probe({"fake:sleep?ms=30000", "", ""}); });
    ASSERT_TRUE(waitUntil([&] { return runs() == 1; }));
    auto waiting = std::async(std::launch::async, [&] { return prober.probe({"fake:ok?title=late", "", ""}); });
    std::this_thread::sleep_for(100ms);
    prober.endAll();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get().kind, ProbeAnswer::Failed);
    EXPECT_EQ(waiting.get().kind, ProbeAnswer::Failed);
    EXPECT_EQ(runs(), 1u);
}

namespace {

// A single program instance serves every test in this suite. It is started once with the fake
// downloader and both log variables in its environment, so runs and pid lines from earlier tests
// remain in the logs.
class ProbeRoute : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        box = new Sandbox;
        box->useFakeYtdlp();
        argvLog = box->root.path + "/argv.log";
        pidLog = box->root.path + "/pids.log";
        // The cookies.txt beside the program applies to a probe as to a job.
        writeFile(fs::path(box->exe).parent_path().string() + "/cookies.txt", "# Netscape HTTP Cookie File\n");
        // release moves ownership into the static pointer, which TearDownTestSuite deletes before
        // the sandbox.
        run = startProgram(*box, {"FAKE_YTDLP_ARGV_LOG=" + argvLog, "FAKE_YTDLP_GRANDCHILD_LOG=" + pidLog}).release();
        ASSERT_TRUE(waitForServer(*run, *box));
        port = run->port;
    }
    static void TearDownTestSuite() {
        delete run;
        delete box;
    }
    static HttpReply probe(const Json& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        return httpRequest(port, "POST", "/api/probe", headers, body.dump());
    }

    // The probes the stand-in ran, version reads left out.
    static std::vector<std::vector<std::string>> probeRuns() {
        auto all = readFakeArgvLog(argvLog);
        std::erase_if(all, [](const auto& args) { return args.empty() || args.front() != "-J"; });
        return all;
    }

    static inline Sandbox* box = nullptr;
    static inline ProgramRun* run = nullptr;
    static inline uint16_t port = 0;
    static inline std::string argvLog, pidLog;
};

}  // namespace

// Success returns 200 with the description. A downloader error returns 422 with {"error": ...},
// holding the ERROR line without its prefix. A missing, empty or non-string url, or a body that is
// not JSON, returns 400 as plain text. Any method other than POST returns 405.
TEST_F(ProbeRoute, AnswersAsJsonOrWithTheReasonAndUsesTheCookiesBesideTheProgram) {
    const struct {
        std::string method;
        std::string body;
        int status;
        std::string contentType;
        std::string text;  // the body, or for JSON the value of one key
    } cases[] = {
        {"POST", R"({"url":"fake:ok?entries=2&title=P"})", 200, "application/json", "P"},
        {"POST", R"({"url":"fake:fail?err=ERROR:%20no%20such%20video"})", 422, "application/json", "no such video"},
        {"POST", R"({"url":""})", 400, "text/plain; charset=utf-8", "no url\n"},
        {"POST", R"({})", 400, "text/plain; charset=utf-8", "no url\n"},
        {"POST", R"({"url":5})", 400, "text/plain; charset=utf-8", "bad json: expected {\"url\": \"...\"}\n"},
        {"POST", R"(nonsense)", 400, "text/plain; charset=utf-8", "bad json: expected {\"url\": \"...\"}\n"},
        {"GET", "", 405, "text/plain; charset=utf-8", "POST only\n"},
        {"PUT", R"({"url":"fake:ok"})", 405, "text/plain; charset=utf-8", "POST only\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        const auto reply = httpRequest(port, c.method, "/api/probe", {}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(header(reply, "Content-Type"), c.contentType);
        EXPECT_EQ(header(reply, "Cache-Control"), "no-store");
        if (c.status == 200) EXPECT_EQ(Json::parse(reply.body)["title"], c.text) << reply.body;
        else if (c.status == 422) EXPECT_EQ(Json::parse(reply.body), Json({{"error", c.text}}));
        else EXPECT_EQ(reply.body, c.text);
    }
    // No request here sends a cookies option, so a --cookies argument on the first run can only
    // come from the file written beside the program.
    const auto runs = probeRuns();
    ASSERT_FALSE(runs.empty());
    const auto& args = runs.front();
    const auto at = std::find(args.begin(), args.end(), "--cookies");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), fs::path(box->exe).parent_path().string() + "/cookies.txt");
}

TEST_F(ProbeRoute, TakesTheGuardsOfAStart) {
    const std::string p = std::to_string(port);
    const struct {
        std::string name, value;
        int status;
        const char* body;  // for a refusal
    } cases[] = {
        {"Origin", "http://127.0.0.1:" + p, 200, nullptr},
        {"Origin", "http://localhost:" + p, 200, nullptr},
        {"Sec-Fetch-Site", "same-origin", 200, nullptr},
        {"Sec-Fetch-Site", "none", 200, nullptr},
        {"Origin", "null", 403, "cross-origin request refused\n"},
        {"Origin", "http://evil.example", 403, "cross-origin request refused\n"},
        {"Origin", "https://127.0.0.1:" + p, 403, "cross-origin request refused\n"},
        {"Sec-Fetch-Site", "cross-site", 403, "cross-origin request refused\n"},
        {"Sec-Fetch-Site", "same-site", 403, "cross-origin request refused\n"},
        {"Host", "evil.example:" + p, 403, "forbidden host\n"},
        {"Host", "127.0.0.1", 403, "forbidden host\n"},
    };
    const size_t before = probeRuns().size();
    size_t allowed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.value);
        // The title changes after each allowed request so none is served from the cache, and each
        // allowed request adds exactly one run.
        const auto reply = probe({{"url", "fake:ok?title=guard" + std::to_string(allowed)}}, {{c.name, c.value}});
        EXPECT_EQ(reply.status, c.status);
        if (c.body) EXPECT_EQ(reply.body, c.body);
        else ++allowed;
    }
    // A refused probe never ran the downloader.
    EXPECT_EQ(probeRuns().size(), before + allowed);
}

// A probe must be answered while a job runs. Then, while a probe hangs with a child process,
// SIGTERM must make the program exit with 128 plus the signal number and take the probe's
// processes with it.
TEST_F(ProbeRoute, RunsWhileAJobRunsAndItsChildrenEndWithTheProgram) {
    const Json job = {{"urls", {"fake:sleep?ms=30000"}}, {"outputDir", box->root.path + "/out"}};
    ASSERT_EQ(httpRequest(port, "POST", "/api/start", {}, job.dump()).status, 200);
    const auto during = probe({{"url", "fake:ok?title=during"}});
    EXPECT_EQ(during.status, 200) << during.body;
    ASSERT_EQ(httpRequest(port, "POST", "/api/stop").status, 200);

    auto hanging = std::async(std::launch::async, [] { return probe({{"url", "fake:sleep?grandchild=30000&ms=30000"}}); });
    std::vector<long> pids;
    // The assignment inside the check keeps the last ids read, so they are at hand once two are
    // logged.
    ASSERT_TRUE(waitUntil([&] { return (pids = loggedPids(pidLog)).size() == 2; }));
    ASSERT_EQ(::kill(run->pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(*run, 5000), 128 + SIGTERM);
    for (long pid : pids) EXPECT_TRUE(waitUntil([&] { return !alive(pid); }, 3s)) << pid;
    (void)hanging.wait_for(5s);
}
