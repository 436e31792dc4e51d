/*
 * Runs the real program in a Sandbox and drives its start endpoint over HTTP. Each Server writes a
 * shell script named yt-dlp into the cache's quorvel-ytdl folder, starts the program with
 * STUB_ARGS naming an argument log, and waits until it answers. Tests post to /api/start, then
 * read /api/status, /api/zip and the log to see what the job did. The script prints each argument
 * on its own line, so tests find an option and its value by searching for "option\nvalue\n".
 * waitIdle must come before reading the log or the archive, since jobs run after the reply.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// A downloader stand-in that records its arguments, sleeps for $STUB_SLEEP
// seconds and then "fetches" a small file into the folder of its -o template.
const char* kStubDownloader = R"(#!/bin/sh
printf '%s\n' "$@" >> "$STUB_ARGS"
/bin/sleep "${STUB_SLEEP:-0}"
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out="$2"; fi
  shift
done
file="$(/usr/bin/dirname "$out")/clip.mp4"
printf 'video bytes' > "$file"
echo "$file"
)";

// Owns one sandboxed program run. box must outlive run, which member order ensures because members
// are destroyed in reverse.
struct Server {
    Sandbox box;
    std::unique_ptr<ProgramRun> run;
    std::string argsLog;

    // The script is written and made executable before startProgram, so the first job already
    // finds it. Extra environment entries from the caller are kept, and STUB_ARGS is appended
    // after them.
    explicit Server(std::vector<std::string> env = {}) {
        const std::string dir = box.cache + "/quorvel-ytdl";
        fs::create_directories(dir);
        writeFile(dir + "/yt-dlp", kStubDownloader);
        fs::permissions(dir + "/yt-dlp", fs::perms::owner_all);
        argsLog = box.root.path + "/args.log";
        env.push_back("STUB_ARGS=" + argsLog);
        run = startProgram(box, env);
        EXPECT_TRUE(waitForServer(*run, box));
    }
    uint16_t port() const { return run->port; }
    HttpReply start(const std::string& body) { return httpRequest(port(), "POST", "/api/start", {}, body); }
    nlohmann::json status() { return nlohmann::json::parse(httpGet(port(), "/api/status").body); }
    // Polls up to 1000 times at 10 ms, about 10 seconds in all. On timeout it records a failure
    // and still returns the latest status, so the test can go on.
    nlohmann::json waitIdle() {
        for (int i = 0; i < 1000; ++i) {
            auto s = status();
            if (!s["running"].get<bool>()) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "job did not end";
        return status();
    }
};

}  // namespace

// idle is captured before any request and compared afterwards to show that no refusal changed the
// state. An empty argument log shows the script never ran.
TEST(StartHandler, RefusalsAnswerWithTheirTextAndChangeNothing) {
    Server server;
    // 10001 links is one over the cap.
    nlohmann::json many = {{"urls", std::vector<std::string>(10001, "https://v.example/x")}};
    const std::string tooManyLinks = many.dump();
    const std::string idle = httpGet(server.port(), "/api/status").body;
    const struct {
        std::string body;
        int status;
        // A text ending in ": " is matched as a prefix, because the decoder's own message follows
        // it.
        std::string text;  // whole body, or a prefix ending in ": "
    } cases[] = {
        {"null", 400, "no urls\n"},
        {"{}", 400, "no urls\n"},
        {R"({"urls":[]})", 400, "no urls\n"},
        {R"({"urls":null,"zipName":"x"})", 400, "no urls\n"},
        {"", 400, "bad json: "},
        {R"({"urls":["a"])", 400, "bad json: "},
        {R"({"urls":["a"],"crf":28.5})", 400, "bad json: "},
        {R"({"urls":["a"],"compress":"yes"})", 400, "bad json: "},
        {R"(["a"])", 400, "bad json: "},
        // The archive's name is a file name, never a path.
        {R"({"urls":["a"],"zipName":"../up.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"sub/v.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"sub\\v.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":".."})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"v\u0000.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"v\n.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"v\u001b[2J.zip"})", 400, "bad zip name\n"},
        // Names a system we run on can't make, refused before any download.
        {R"({"urls":["a"],"zipName":"."})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":")" + std::string(300, 'n') + R"("})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"CON"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"CON.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"nul.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"aux.zip"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"COM1"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"a.zip:stream"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"?*<>\"|"})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"videos.zip."})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"zipName":"videos.zip "})", 400, "bad zip name\n"},
        {R"({"urls":["a"],"outputDir":"out\u0000/etc"})", 400, "bad output folder\n"},
        {R"({"urls":["a"],"cookiesFile":"c.txt\u0000x"})", 400, "bad cookies file\n"},
        {tooManyLinks, 400, "too many links (at most 10000)\n"},
    };
    // rfind(text, 0) == 0 is a starts-with test. Every refusal, whatever its cause, must be plain
    // UTF-8 text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reply = server.start(c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(header(reply, "Content-Type"), "text/plain; charset=utf-8");
        if (c.text.ends_with(": "))
            EXPECT_EQ(reply.body.rfind(c.text, 0), 0u) << reply.body;
        else
            EXPECT_EQ(reply.body, c.text);
    }
    EXPECT_EQ(httpGet(server.port(), "/api/status").body, idle);
    EXPECT_EQ(readFile(server.argsLog), "");
}

TEST(StartHandler, OddButHarmlessNamesAndTheMostLinksStillStart) {
    Server server;
    // Exactly 10000 links, at the cap, are accepted. A zip name with non-ASCII, quotes, a
    // semicolon and an equals sign is accepted, since it has no separator or reserved form.
    nlohmann::json body = {{"urls", std::vector<std::string>(10000, "https://v.example/x")},
                           {"zipName", "caf\u00e9 'q'; x=.zip"}, {"outputDir", "out"}};
    const auto reply = server.start(body.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The job is begun before the answer; it need not run to its end here.
    const auto s = server.status();
    // The job's items are already listed when the reply arrives.
    EXPECT_EQ(s["items"].size(), 10000u);
    EXPECT_EQ(s["zipName"], "caf\u00e9 'q'; x=.zip");
}

TEST(StartHandler, OversizedBodyIsRefusedBeforeItIsRead) {
    Server server;
    // A start may carry the most links at 2 KB each; every other request far less.
    const auto reply = server.start(std::string(24 * 1024 * 1024 + 1, ' '));
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, "request body too large\n");
    // Other requests have a lower limit: 10 MiB + 1 bytes to /api/stop is refused, against 24 MiB
    // for a start.
    const auto other = httpRequest(server.port(), "POST", "/api/stop", {}, std::string(10 * 1024 * 1024 + 1, ' '));
    EXPECT_EQ(other.status, 413);

    // Past the most links the reading stops at once: the refusal names the cap, not the JSON after it.
    std::string many = R"({"urls":[)";
    // 10001 × (2000 + 3) bytes is about 20,032,003 bytes, under the 25,165,824-byte start limit.
    // The body reaches the decoder, which stops after the 10001st link before the invalid tail.
    for (int i = 0; i < 10001; ++i) many += "\"" + std::string(2000, 'u') + "\",";
    many += "not json at all";
    const auto tooMany = server.start(many);
    EXPECT_EQ(tooMany.status, 400);
    EXPECT_EQ(tooMany.body, "too many links (at most 10000)\n");
}

TEST(StartHandler, DefaultsReachTheJobAndTheAnswerIsTheAcknowledgement) {
    Server server;
    // A crf of 0 counts as unset, and the text after the object is expected not to cause a
    // refusal.
    const auto reply = server.start(R"({"urls":["-link-with-hyphen"],"crf":0} and trailing text)");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(header(reply, "Content-Type"), "application/json");
    EXPECT_EQ(reply.body, "{\"ok\":true}");
    const auto s = server.waitIdle();
    EXPECT_EQ(s["zipName"], "videos.zip");
    EXPECT_TRUE(s["done"].get<bool>()) << s.dump();
    const std::string args = readFile(server.argsLog);
    // ffmpeg is on the search path here, so merged formats are asked for.
    EXPECT_NE(args.find("bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]/"
                        "bestvideo[height<=720]+bestaudio/bestvideo+bestaudio/best\n--"),
              std::string::npos)
        << args;
    EXPECT_NE(args.find("--ffmpeg-location\n/usr/bin/ffmpeg\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--merge-output-format\nmp4\n"), std::string::npos);
    // The link follows a lone "--", so a link starting with a hyphen is read as a link, not an
    // option.
    EXPECT_NE(args.find("--\n-link-with-hyphen\n"), std::string::npos) << args;
    // With no outputDir given, the job writes to the program's folder, and the archive appears
    // there under the default name.
    EXPECT_EQ(s["outputDir"], server.box.binDir);
    EXPECT_TRUE(exists(server.box.binDir + "/videos.zip"));
}

TEST(StartHandler, OneJobAtATimeUnderConcurrentStarts) {
    // STUB_SLEEP=3 keeps the first job running while all 50 concurrent starts arrive, so exactly
    // one can win.
    Server server({"STUB_SLEEP=3"});
    std::atomic<int> ok{0}, busy{0}, other{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&] {
            const auto r = server.start(R"({"urls":["a"]})");
            if (r.status == 200) ++ok;
            else if (r.status == 409 && r.body == "already running\n") ++busy;
            else ++other;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(busy, 49);
    EXPECT_EQ(other, 0);
    // Checks before the guard still come first while a job runs.
    EXPECT_EQ(server.start(R"({"urls":[]})").body, "no urls\n");
    EXPECT_EQ(server.start(R"({"urls":["b"],"compress":true})").body, "already running\n");
}

TEST(StartHandler, MissingEncoderWithdrawsTheClaim) {
    // With PATH empty of ffmpeg, a compressing start fails with 500. The status shows no job
    // running, and a later start without compression succeeds, so the failed start left nothing
    // claimed.
    Server server({"PATH=/nonexistent"});  // no ffmpeg anywhere
    const auto refused = server.start(R"({"urls":["a"],"compress":true})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "ffmpeg not found (needed for compression)\n");
    EXPECT_FALSE(server.status()["running"].get<bool>());
    EXPECT_EQ(server.start(R"({"urls":["a"]})").status, 200);
}

TEST(StartHandler, ProvisioningFailureIsReportedAndWithdrawn) {
    // No Server here, because its constructor would create the folder that this test blocks with a
    // file.
    Sandbox box;
    // A file where the cache folder should be makes creating it fail.
    writeFile(box.cache + "/quorvel-ytdl", "in the way");
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    const auto reply = httpRequest(run->port, "POST", "/api/start", {}, R"({"urls":["a"]})");
    EXPECT_EQ(reply.status, 500);
    // The reply starts with the setup prefix and names the folder that could not be made.
    EXPECT_EQ(reply.body.rfind("yt-dlp setup failed: ", 0), 0u) << reply.body;
    EXPECT_NE(reply.body.find("quorvel-ytdl"), std::string::npos) << reply.body;
    const auto s = nlohmann::json::parse(httpGet(run->port, "/api/status").body);
    EXPECT_FALSE(s["running"].get<bool>());
}

TEST(StartHandler, ANewStartHidesThePreviousArchive) {
    // STUB_SLEEP=1 keeps the second job running long enough to see its state right after the
    // start.
    Server server({"STUB_SLEEP=1"});
    ASSERT_EQ(server.start(R"({"urls":["a"],"zipName":"first.zip"})").status, 200);
    auto s = server.waitIdle();
    ASSERT_TRUE(s["done"].get<bool>()) << s.dump();
    const auto zip = httpGet(server.port(), "/api/zip");
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(header(zip, "Content-Disposition"), "attachment; filename=\"first.zip\"");

    // As soon as a new start is accepted, the previous archive is no longer served and done is
    // false.
    ASSERT_EQ(server.start(R"({"urls":["b"]})").status, 200);
    s = server.status();
    EXPECT_TRUE(s["running"].get<bool>());
    EXPECT_FALSE(s["done"].get<bool>());
    EXPECT_EQ(httpGet(server.port(), "/api/zip").body, "not ready\n");
    server.waitIdle();
}

TEST(StartHandler, CookieChoiceFileThenBesideTheProgramThenBrowser) {
    // Order of choice: a given cookiesFile, then cookies.txt beside the program, then
    // cookiesFromBrowser, then nothing.
    Server server;
    const std::string given = server.box.root.path + "/my cookies.txt";
    writeFile(given, "# cookies");
    const std::string beside = server.box.binDir + "/cookies.txt";
    const struct {
        std::string body;
        bool besideExists;
        std::string expected;  // the arguments between the output template and "--"
    } cases[] = {
        {R"({"urls":["a"],"cookiesFile":")" + given + R"(","cookiesFromBrowser":"edge"})", true, "--cookies\n" + given + "\n"},
        {R"({"urls":["a"],"cookiesFromBrowser":"edge"})", true, "--cookies\n" + beside + "\n"},
        {R"({"urls":["a"],"cookiesFromBrowser":"firefox"})", false, "--cookies-from-browser\nfirefox\n"},
        {R"({"urls":["a"]})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The beside file is created or removed before each start, and the log is cleared, so each
        // case reads only its own run's arguments.
        if (c.besideExists) writeFile(beside, "# beside");
        else fs::remove(beside);
        fs::remove(server.argsLog);
        ASSERT_EQ(server.start(c.body).status, 200);
        server.waitIdle();
        const std::string args = readFile(server.argsLog);
        const auto templ = args.find("%(title).80B.%(ext)s\n");
        ASSERT_NE(templ, std::string::npos) << args;
        const auto after = templ + std::string("%(title).80B.%(ext)s\n").size();
        // The compared text lies between the output template line, which ends in
        // "%(title).80B.%(ext)s", and "--" followed by the link "a".
        EXPECT_EQ(args.substr(after, args.find("--\na\n") - after), c.expected) << args;
    }
}

TEST(StartHandler, FragmentsAtOnceFollowParallelUnlessGiven) {
    // Every link gets its own run of the script, and each run carries the same fragment count.
    // Without a given fragments value, parallel 1 or 2 gives 4 and parallel 3 or 4 gives 2.
    Server server;
    const struct {
        const char* extra;  // keys added to the request
        size_t links;
        const char* fragments;  // what every run is given
    } cases[] = {
        {"", 1, "4"},
        {R"(,"parallel":2)", 2, "4"},
        {R"(,"parallel":3)", 3, "2"},
        {R"(,"parallel":4)", 4, "2"},
        {R"(,"parallel":4,"fragments":8)", 4, "8"},
        {R"(,"parallel":1,"fragments":1)", 1, "1"},
        {R"(,"fragments":null)", 1, "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        fs::remove(server.argsLog);
        nlohmann::json urls = std::vector<std::string>(c.links, "https://v.example/x");
        const auto reply = server.start(R"({"urls":)" + urls.dump() + c.extra + "}");
        ASSERT_EQ(reply.status, 200) << reply.body;
        server.waitIdle();
        const std::string args = readFile(server.argsLog);
        size_t runs = 0;
        // 23 is the length of "--concurrent-fragments\n": 22 characters plus the newline. The
        // substring is the value line that follows.
        for (size_t at = args.find("--concurrent-fragments\n"); at != std::string::npos;
             at = args.find("--concurrent-fragments\n", at + 1), ++runs)
            EXPECT_EQ(args.substr(at + 23, args.find('\n', at + 23) - at - 23), c.fragments);
        // One occurrence per link shows every run received the option.
        EXPECT_EQ(runs, c.links) << args;
    }
}
