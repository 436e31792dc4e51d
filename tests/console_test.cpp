// The console as a user's terminal meets it: one that stops taking output, and
// bytes from other machines that would drive it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/console.h"
#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Posts a one-link job that writes to "out", then polls /api/status every 50 ms, at most 600 times
// (about 30 s of sleeping), until a request fails or running turns false. It returns the last
// parsed status, which stays empty if the very first poll fails. When slowest is given, it keeps
// the longest single status round trip, so a caller can show that the server kept answering while
// the job ran.
nlohmann::json startAndWait(ProgramRun& run, const std::string& link, std::chrono::milliseconds* slowest = nullptr) {
    const nlohmann::json body = {{"urls", {link}}, {"outputDir", "out"}};
    const auto started = httpRequest(run.port, "POST", "/api/start", {}, body.dump());
    EXPECT_EQ(started.status, 200) << started.body;
    nlohmann::json s;
    for (int i = 0; i < 600; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto reply = httpGet(run.port, "/api/status");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        if (slowest) *slowest = std::max(*slowest, took);
        // A failed request ends the loop, so a body that may not be JSON is never parsed.
        if (!reply.ok) break;
        s = nlohmann::json::parse(reply.body);
        if (!s["running"].get<bool>()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
}

}  // namespace

// Each control byte or sequence becomes the three bytes held in r, while tab and valid multibyte
// text pass through unchanged. Two-byte C1 controls are replaced as one unit, a lone 0x9B byte is
// replaced, and a lone 0xE9 byte is kept as it is.
TEST(ConsoleText, ControlsThatDriveATerminalAreReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"tab\tkept", "tab\tkept"},
        {"\x1b]0;title\x07", r + "]0;title" + r},
        {"\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
        {"cr\rlf\nnul" + std::string(1, '\0'), "cr" + r + "lf" + r + "nul" + r},
        {"del\x7f", "del" + r},
        {"c1 csi \xC2\x9B" "2J and nel \xC2\x85", "c1 csi " + r + "2J and nel " + r},
        {"stray \x9B" "2J", "stray " + r + "2J"},
        {"caf\xC3\xA9 \xE2\x9C\x85 \xF0\x9F\x8E\x9E \xC2\xA0", "caf\xC3\xA9 \xE2\x9C\x85 \xF0\x9F\x8E\x9E \xC2\xA0"},
        {"latin-1 caf\xE9", "latin-1 caf\xE9"},
    };
    for (const auto& c : cases) EXPECT_EQ(consoleSafe(c.in), c.out) << c.in;
}

TEST(Console, AConsoleThatTakesNothingHoldsUpNeitherTheJobNorTheServer) {
    Sandbox box;
    box.useFakeYtdlp();
    // Standard output goes to a named pipe that the test never reads from, so console writes
    // cannot drain.
    box.stdoutTarget = box.root.path + "/console.fifo";
    ASSERT_EQ(::mkfifo(box.stdoutTarget.c_str(), 0600), 0);
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    std::chrono::milliseconds slowest{0};
    // Far more than a pipe holds: 20,000 message lines on top of the progress.
    const auto s = startAndWait(*run, "fake:ok?messages=20000&progress=200", &slowest);
    EXPECT_FALSE(s["running"].get<bool>()) << s.dump();
    EXPECT_TRUE(s["done"].get<bool>()) << s.dump();
    // Every status request must have been answered within one second throughout, which shows that
    // writing to the stalled console never held up the HTTP server.
    EXPECT_LT(slowest.count(), 1000);
    ASSERT_FALSE(s["log"].empty());
    // The job's own log still ends with the done line, so the log is filled independently of the
    // console.
    EXPECT_EQ(s["log"].back(), "✅ done: " + box.root.path + "/out/videos.zip");
}

// The link makes the downloader fail with an error line that carries ESC, BEL, CSI, a two-byte C1
// control and DEL. The job log must keep that line byte for byte, while the console copy has each
// control replaced.
TEST(Console, RemoteBytesReachTheConsoleDefusedAndTheLogAsTheyCame) {
    Sandbox box;
    box.useFakeYtdlp();
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    const auto s = startAndWait(*run, "fake:fail?err=ERROR:%20%1B]0;pwned%07%1B[31mred%C2%9B2J%7F");
    const std::string raw = "ERROR: \x1b]0;pwned\x07\x1b[31mred\xC2\x9B" "2J\x7f";
    bool logged = false;
    for (const auto& line : s["log"]) logged = logged || line == raw;
    EXPECT_TRUE(logged) << s["log"].dump();

    std::string console;
    // Console output can land after the status already shows the job ended, so the file is re-read
    // every 20 ms, for up to about 2 s, until the marker text appears.
    for (int i = 0; i < 100 && console.find("pwned") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        console = readFile(run->stdoutPath);
    }
    const std::string r = "\xEF\xBF\xBD";
    // The BEL that ends the title sequence and the ESC right after it become two adjacent
    // replacements, and the line still ends in a real newline.
    EXPECT_NE(console.find("ERROR: " + r + "]0;pwned" + r + r + "[31mred" + r + "2J" + r + "\n"), std::string::npos) << console;
    // Apart from newlines, no byte below 0x20 may appear anywhere in the console file.
    for (char c : console) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}
