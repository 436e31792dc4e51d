/*
 * Drives the running program over HTTP to pin down which method and path reach the page, the
 * status, the archive and the acting routes, and with what status, content type and headers.
 * Routes starts one program for the whole suite and shares its port, and the page read from the
 * source tree. A job started there would therefore be seen by every later Routes test, including
 * the one expecting no job. OpenRoute starts a program of its own so it can finish a job first.
 * rawExchange is used wherever exact request framing matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/build_paths.h"
#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;

namespace {

// SetUpTestSuite runs once before the first test and TearDownTestSuite once after the last.
// Teardown deletes run before box, the reverse of creation.
class Routes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        box = new Sandbox;
        // An update allowed through runs the stand-in's, never the real one's.
        box->useFakeYtdlp();
        // release passes ownership to the raw pointer so the run outlives set-up.
        // TearDownTestSuite deletes it.
        run = startProgram(*box).release();
        // An ASSERT here returns from set-up early, leaving port 0 and page unread.
        ASSERT_TRUE(waitForServer(*run, *box));
        port = run->port;
        // The expected page is the source file itself, so any byte the server adds or drops fails
        // the comparison.
        page = readFile(std::string(QUORVEL_SOURCE_DIR) + "/src/web/assets/index.html");
    }
    static void TearDownTestSuite() {
        delete run;
        delete box;
    }
    static std::string hostHeader() { return "127.0.0.1:" + std::to_string(port); }

    static inline Sandbox* box = nullptr;
    static inline ProgramRun* run = nullptr;
    static inline uint16_t port = 0;
    static inline std::string page;
};

}  // namespace

TEST_F(Routes, MethodAndPathTable) {
    // A program with no job: lists are null and strings empty. The whole text is compared, so key
    // order matters too.
    const std::string idle =
        R"({"running":false,"done":false,"error":"","items":null,"log":null,"zipPath":"","zipName":"","outputDir":""})";
    // Unknown paths, a trailing slash, extra path parts and odd methods all fall back to the page.
    // Status answers any method and ignores the query. Open takes GET or POST, and start, stop and
    // update take POST only. Methods are case-sensitive, so "post" is refused.
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* contentType;
        std::string body;  // "<page>" for the page
    } cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", "<page>"},
        {"GET", "/favicon.ico", 200, "text/html; charset=utf-8", "<page>"},
        {"GET", "/api/status/", 200, "text/html; charset=utf-8", "<page>"},
        {"GET", "/api/zip/extra", 200, "text/html; charset=utf-8", "<page>"},
        {"POST", "/", 200, "text/html; charset=utf-8", "<page>"},
        {"PROPFIND", "/anything", 200, "text/html; charset=utf-8", "<page>"},
        {"GET", "/api/status", 200, "application/json", idle},
        {"GET", "/api/status?x=1", 200, "application/json", idle},
        {"DELETE", "/api/status", 200, "application/json", idle},
        {"BREW", "/api/status", 200, "application/json", idle},
        {"GET", "/api/zip", 404, "text/plain; charset=utf-8", "not ready\n"},
        {"POST", "/api/zip", 404, "text/plain; charset=utf-8", "not ready\n"},
        {"GET", "/api/open", 200, "text/plain; charset=utf-8", "{\"ok\":true}"},
        {"POST", "/api/open", 200, "text/plain; charset=utf-8", "{\"ok\":true}"},
        {"OPTIONS", "/api/open", 405, "text/plain; charset=utf-8", "GET or POST only\n"},
        {"DELETE", "/api/open", 405, "text/plain; charset=utf-8", "GET or POST only\n"},
        {"GET", "/api/start", 405, "text/plain; charset=utf-8", "POST only\n"},
        {"post", "/api/start", 405, "text/plain; charset=utf-8", "POST only\n"},
        {"PUT", "/api/start?x", 405, "text/plain; charset=utf-8", "POST only\n"},
        {"GET", "/api/stop", 405, "text/plain; charset=utf-8", "POST only\n"},
        {"POST", "/api/stop", 409, "text/plain; charset=utf-8", "not running\n"},
        {"GET", "/api/update", 405, "text/plain; charset=utf-8", "POST only\n"},
        {"post", "/api/update", 405, "text/plain; charset=utf-8", "POST only\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto reply = httpRequest(port, c.method, c.target);
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(header(reply, "Content-Type"), c.contentType);
        EXPECT_EQ(reply.body, c.body == "<page>" ? page : c.body);
        // Error answers must carry nosniff; successful ones are not checked for it.
        if (c.status >= 400) {
            EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff");
        }
        EXPECT_FALSE(hasHeader(reply, "Access-Control-Allow-Origin"));
        // The page may not be framed by another site; the API's answers are never cached.
        const bool isPage = c.body == "<page>";
        EXPECT_EQ(header(reply, "X-Frame-Options"), isPage ? "DENY" : "");
        EXPECT_EQ(header(reply, "Content-Security-Policy"), isPage ? "frame-ancestors 'none'" : "");
        EXPECT_EQ(header(reply, "Cache-Control"), isPage ? "" : "no-store");
    }
}

// HEAD ends right after the blank line yet still states a Content-Length. For /, that length
// equals the page's size.
TEST_F(Routes, HeadAnswersWithoutABody) {
    for (const char* target : {"/", "/api/status", "/api/zip", "/api/start", "/api/open", "/api/tools", "/api/update"}) {
        SCOPED_TRACE(target);
        const std::string raw =
            rawExchange(port, std::string("HEAD ") + target + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\nConnection: close\r\n\r\n");
        const auto end = raw.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << raw;
        // end + 4 is the length through the blank line, so any byte past it is a body.
        EXPECT_EQ(raw.size(), end + 4) << "a body followed the head";
        EXPECT_NE(raw.find("Content-Length: "), std::string::npos);
    }
    const std::string raw = rawExchange(port, "HEAD / HTTP/1.1\r\nHost: " + hostHeader() + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
}

// The first two requests leave the connection open and the last asks to close it. Three status
// lines show that all three were served on one connection.
TEST_F(Routes, KeepAliveServesSeveralRequestsOnOneConnection) {
    const std::string req = "GET /api/zip HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n";
    const std::string last = "GET /api/status HTTP/1.1\r\nHost: " + hostHeader() + "\r\nConnection: close\r\n\r\n";
    const std::string raw = rawExchange(port, req + req + last);
    size_t responses = 0;
    // ++pos steps past each match so that the next find moves on.
    for (size_t pos = 0; (pos = raw.find("HTTP/1.1 ", pos)) != std::string::npos; ++pos) ++responses;
    EXPECT_EQ(responses, 3u) << raw;
    EXPECT_NE(raw.find("\"running\":false"), std::string::npos);
}

// A valid request follows each malformed one. A single status line in the reply shows the server
// closed after the 400 instead of reading on.
TEST_F(Routes, MalformedRequestGets400AndTheConnectionCloses) {
    for (const std::string& bad : {std::string("GARBAGE\r\n\r\n"), std::string("GET / HTTP/1.1\r\nBad Header\r\n\r\n"),
                                  std::string("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n")}) {
        const std::string raw = rawExchange(port, bad + "GET / HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n");
        EXPECT_EQ(raw.rfind("HTTP/1.1 400 ", 0), 0u) << raw;
        EXPECT_EQ(raw.find("HTTP/1.1 ", 1), std::string::npos) << "the connection stayed open";
    }
}

TEST_F(Routes, OnlyOwnHostNamesAreServed) {
    const std::string p = std::to_string(port);
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + p, 200},
        {"localhost:" + p, 200},
        {"LocalHost:" + p, 200},
        {"evil.example:" + p, 403},
        {"127.0.0.1", 403},
        {"localhost", 403},
        {"127.0.0.1:1" + p, 403},
        {"127.0.0.1.evil.example:" + p, 403},
        {"[::1]:" + p, 403},
    };
    for (const auto& c : cases) {
        const auto reply = httpRequest(port, "GET", "/api/status", {{"Host", c.host}});
        EXPECT_EQ(reply.status, c.status) << c.host;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "forbidden host\n");
        }
    }
    // An HTTP/1.0 request without Host gets 400, not 403.
    const std::string raw = rawExchange(port, "GET /api/status HTTP/1.0\r\n\r\n");
    EXPECT_EQ(raw.rfind("HTTP/1.1 400 ", 0), 0u) << raw;
}

// For each acting route, an Origin must be this server's http origin under either name, and
// Sec-Fetch-Site must be same-origin or none. A request that passes may still fail for other
// reasons, so only 403 is ruled out there.
TEST_F(Routes, CrossSiteRequestsCannotOpenStartOrUpdate) {
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const struct {
        const char* name;
        std::string value;
        bool refused;
    } cases[] = {
        {"Origin", own, false},
        {"Origin", "http://localhost:" + std::to_string(port), false},
        {"Origin", "null", true},
        {"Origin", "http://evil.example", true},
        {"Origin", "https://127.0.0.1:" + std::to_string(port), true},
        {"Sec-Fetch-Site", "same-origin", false},
        {"Sec-Fetch-Site", "none", false},
        {"Sec-Fetch-Site", "cross-site", true},
        {"Sec-Fetch-Site", "same-site", true},
    };
    for (const char* target : {"/api/open", "/api/start", "/api/stop", "/api/update", "/api/tools"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target) + " " + c.name + ": " + c.value);
            const auto reply = httpRequest(port, "POST", target, {{c.name, c.value}}, "{}");
            if (c.refused) {
                EXPECT_EQ(reply.status, 403);
                EXPECT_EQ(reply.body, "cross-origin request refused\n");
            } else {
                EXPECT_NE(reply.status, 403);
            }
        }
    }
    // The status changes nothing and names nothing of the user's, so a foreign
    // Origin may still read it (the Host check keeps rebinding pages out).
    EXPECT_EQ(httpRequest(port, "GET", "/api/status", {{"Origin", "http://evil.example"}}).status, 200);
    // The Host check still applies to /api/tools even when the Origin check would not refuse it.
    EXPECT_EQ(httpRequest(port, "GET", "/api/tools", {{"Host", "evil.example:" + std::to_string(port)}}).body,
              "forbidden host\n");
}

// Only GET and POST show the folder: a probe by any other method opens nothing.
TEST(OpenRoute, ActsOnGetAndPostOnly) {
    // A program of its own, so the job run here cannot reach the shared Routes server.
    Sandbox box;
    box.useFakeYtdlp();
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    const std::string start = R"({"urls":["fake:ok"],"outputDir":"out"})";
    ASSERT_EQ(httpRequest(run->port, "POST", "/api/start", {}, start).status, 200);
    // Polls up to 1000 times at 10 ms, about ten seconds, until the status shows done.
    for (int i = 0; i < 1000 && httpGet(run->port, "/api/status").body.find("\"done\":true") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The browser launch at start-up comes first.
    for (int i = 0; i < 1000 && openedTargets(box).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const struct {
        const char* method;
        int status;
        bool opens;
    } cases[] = {
        {"HEAD", 405, false}, {"OPTIONS", 405, false}, {"DELETE", 405, false}, {"PUT", 405, false},
        {"GET", 200, true},   {"POST", 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const size_t before = openedTargets(box).size();
        const auto reply = httpRequest(run->port, c.method, "/api/open");
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 405) {
            EXPECT_EQ(header(reply, "Allow"), "GET, POST");
        }
        // The open may land after the reply, so the count is polled. It waits up to five seconds
        // when an open is due, and 300 ms for a refused method to catch one that should not
        // happen.
        for (int i = 0; i < (c.opens ? 500 : 30) && openedTargets(box).size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(openedTargets(box).size(), before + (c.opens ? 1 : 0));
        if (c.opens) {
            EXPECT_TRUE(openedTargets(box).back().ends_with("out")) << openedTargets(box).back();
        }
    }
}

// The browser launch is waited for first so that it is not taken for the open. With no job yet,
// open still answers ok but opens nothing within 300 ms.
TEST_F(Routes, OpenBeforeAnyJobStartsNothing) {
    for (int i = 0; i < 1000 && openedTargets(*box).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t before = openedTargets(*box).size();  // the browser launch
    EXPECT_EQ(httpRequest(port, "POST", "/api/open").body, "{\"ok\":true}");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(openedTargets(*box).size(), before);
}
