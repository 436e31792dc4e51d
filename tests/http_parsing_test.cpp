// Requests whose framing is odd or ambiguous: each gets a definite answer, and
// nothing after a refused one is read as another request.
#include <gtest/gtest.h>

#include <chrono>

#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;

namespace {

// One program serves the whole suite; its sandbox and run are held as raw statics, and the run is
// deleted before the sandbox it was started in.
class HttpParsing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        box = new Sandbox;
        run = startProgram(*box).release();
        // A failure here fails every test in the suite, since none can reach a server.
        ASSERT_TRUE(waitForServer(*run, *box));
        port = run->port;
    }
    static void TearDownTestSuite() {
        delete run;
        delete box;
    }
    static inline Sandbox* box = nullptr;
    static inline ProgramRun* run = nullptr;
    static inline uint16_t port = 0;
};

// The text "HTTP/1.1 " is counted at every position, so each status line counts as one answer; a
// body that contains the same text would also be counted.
size_t countAnswers(const std::string& raw) {
    size_t n = 0;
    for (size_t at = 0; (at = raw.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++n;
    return n;
}

}  // namespace

// Each case is sent followed by `next` on the same connection, so the number of answers shows
// whether the server kept reading after the case.
TEST_F(HttpParsing, FramingTable) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string start = "POST /api/start HTTP/1.1\r\n" + host;
    // Sent after each case on the same connection: answered only when the case keeps the connection.
    const std::string next = "GET /api/status HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    // This body is 11 bytes long, which matches the Content-Length of 11 and the chunk sizes "b"
    // and "B" used below.
    const std::string urls = "{\"urls\":[]}";
    const struct {
        std::string name;
        std::string request;
        std::string answer;  // the status line, then the body after "|"
        bool keepsConnection;
    } cases[] = {
        {"unknown coding", start + "Transfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented|transfer coding not supported\n", false},
        {"compressed", start + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented|transfer coding not supported\n",
         false},
        {"compressed, then chunked", start + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented|transfer coding not supported\n", false},
        {"unknown coding beside a length", start + "Transfer-Encoding: identity\r\nContent-Length: 11\r\n\r\n" + urls,
         "HTTP/1.1 501 Not Implemented|transfer coding not supported\n", false},
        {"chunked twice in one field", start + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request|bad request\n", false},
        {"chunked in two fields", start + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request|bad request\n", false},
        {"chunked and a length", start + "Transfer-Encoding: chunked\r\nContent-Length: 11\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request|bad request\n", false},
        {"two Host fields", "GET /api/status HTTP/1.1\r\n" + host + host + "\r\n",
         "HTTP/1.1 400 Bad Request|more than one Host header\n", true},
        {"own and foreign Host", "GET /api/status HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n",
         "HTTP/1.1 400 Bad Request|more than one Host header\n", true},
        {"a 64 KiB value", "GET /api/status HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large|request header too large\n", false},
        {"a 64 KiB name", "GET /api/status HTTP/1.1\r\n" + host + std::string(64 * 1024, 'X') + ": 1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large|request header too large\n", false},
        {"over 1 MiB of head", "GET /api/status HTTP/1.1\r\n" + host + [] {
             // Forty fields of about 30,000 bytes each come to about 1.2 MB, over 1 MiB in total,
             // while each field stays under the 64 KiB limit, so only the limit on the whole head
             // is tested.
             std::string many;
             for (int i = 0; i < 40; ++i) many += "X-Part" + std::to_string(i) + ": " + std::string(30000, 'b') + "\r\n";
             return many;
         }() + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large|request header too large\n", false},
        {"chunked with bare line feeds", start + "Transfer-Encoding: chunked\r\n\r\nb\n" + urls + "\n0\n\n",
         "HTTP/1.1 400 Bad Request|bad request\n", false},
        {"chunk longer than its size", start + "Transfer-Encoding: chunked\r\n\r\n3\r\n" + urls + "\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request|bad request\n", false},
        {"chunked over the body limit", start + "Transfer-Encoding: chunked\r\n\r\n1800001\r\n",
         "HTTP/1.1 413 Payload Too Large|request body too large\n", false},
        // Well-formed chunked bodies reach the handler whole, and the connection goes on.
        {"chunked in pieces", start + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"ur\r\n7;x=y\r\nls\":[]}\r\n0\r\nX-T: 1\r\n\r\n",
         "HTTP/1.1 400 Bad Request|no urls\n", true},
        {"chunked, case as it comes", start + "transfer-encoding: Chunked\r\n\r\nB\r\n" + urls + "\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request|no urls\n", true},
    };
    // The chunked cases reach the handler with the 11-byte body reassembled: the pieces "{\"ur"
    // and "ls\":[]}" join with their extension and trailer dropped, so the handler answers "no
    // urls".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        // The exchange is capped at 8000 ms, and the 4 s bound below shows the answer came without
        // waiting for a time limit.
        const std::string raw = rawExchange(port, c.request + next, 8000);
        const auto took = std::chrono::steady_clock::now() - t0;
        // A refusal answers at once; waiting out a time limit takes 15 s.
        EXPECT_LT(took, std::chrono::seconds(4));
        // Everything before "|" is the expected status line, and everything after it is the
        // expected body.
        const auto bar = c.answer.find('|');
        // rfind with position 0 only matches at the start, so this checks that the reply begins
        // with the status line.
        EXPECT_EQ(raw.rfind(c.answer.substr(0, bar) + "\r\n", 0), 0u) << raw.substr(0, 300);
        const auto bodyAt = raw.find("\r\n\r\n");
        ASSERT_NE(bodyAt, std::string::npos);
        // Exactly as many bytes as the expected body are taken after the blank line, so a second
        // answer that follows does not spoil the comparison.
        EXPECT_EQ(raw.substr(bodyAt + 4, bar == std::string::npos ? 0 : c.answer.size() - bar - 1), c.answer.substr(bar + 1));
        EXPECT_EQ(countAnswers(raw), c.keepsConnection ? 2u : 1u) << raw.substr(0, 600);
        if (c.keepsConnection) {
            // The second answer is the status route's JSON, which proves the case left the
            // connection usable.
            EXPECT_NE(raw.find("\"running\":"), std::string::npos);
        } else {
            // A refusal that ends the connection says so in its head.
            EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos);
        }
    }
    // After every malformed request the server still answers on a fresh connection.
    EXPECT_EQ(httpGet(port, "/api/status").status, 200);
}
