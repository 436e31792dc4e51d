// The archive download over a real loopback connection: preconditions, ranges,
// multipart bodies and the failure answers, against a fixture file.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "job/job_state.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"
#include "web/router.h"
#include "web/server.h"

namespace quorvel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Fixture length; every Content-Range in the expectations therefore ends in "/1000".
constexpr uint64_t kSize = 1000;
// setModified adds 500 ms to this, so the server must drop the fraction before comparing dates at
// whole seconds.
constexpr std::time_t kModified = 784111777;  // the fixture's time, plus half a second
const std::string kLastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
// kEarlier and kLater sit one second either side of kLastModified, to test both outcomes of each
// date precondition.
const std::string kEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kLater = "Sun, 06 Nov 1994 08:49:38 GMT";

// One answer as read off the wire; status stays 0 when no blank line ending the head was found.
struct Reply {
    int status = 0;
    Headers headers;
    std::string body;  // every byte after the head, up to the server's close
};

// The first header whose name matches without regard to case wins; nullopt when absent, so tests
// can expect a header to be missing.
std::optional<std::string> header(const Reply& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (equalsIgnoreCase(k, name)) return v;
    return std::nullopt;
}

// The status comes from bytes 9 to 11, right after the nine characters of "HTTP/1.1 ". Each later
// line is split at its first colon, and its value starts two bytes on, which assumes exactly one
// space after the colon. The loop drops the line before each step; the last header line has no
// CRLF, so lineEnd becomes npos, substr takes the rest, and the loop stops.
Reply parseReply(const std::string& raw) {
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::string_view head(raw.data(), end);
    r.status = std::stoi(std::string(head.substr(9, 3)));
    for (size_t lineEnd = head.find("\r\n"); lineEnd != std::string_view::npos;) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const size_t colon = line.find(':');
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    }
    // Everything after the head, which in a pipelined stream also includes every later answer.
    r.body = raw.substr(end + 4);
    return r;
}

// Port of the one in-process server that every test in the suite shares; set once in
// SetUpTestSuite.
uint16_t serverPort = 0;

// One request with "Connection: close", read to the end, so the body is
// exactly what the server wrote, whatever its Content-Length says.
Reply request(const std::string& method, const Headers& extra = {}) {
    std::string text = method + " /api/zip HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serverPort) +
                       "\r\nConnection: close\r\n";
    for (const auto& [k, v] : extra) text += k + ": " + v + "\r\n";
    // The server closes after answering; the long limit only matters for a stuck server.
    return parseReply(test::rawExchange(serverPort, text + "\r\n", 60000));
}

void startServer() {
    serverPort = test::startInProcessServer();
    // Zero means the in-process server did not start.
    ASSERT_NE(serverPort, 0);
}

std::string fixtureBytes() {
    // Opens with the zip signature bytes so the server can sniff the type; the remaining bytes are
    // deterministic filler, so any range can be checked against content.substr.
    std::string bytes("PK\x03\x04", 4);
    for (uint64_t i = bytes.size(); i < kSize; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) { test::writeFile(p.string(), bytes); }

void setModified(const std::filesystem::path& p, std::time_t seconds, std::chrono::milliseconds extra) {
    using namespace std::chrono;
    // file_clock::from_sys turns the system-clock instant, whole seconds plus the extra
    // milliseconds, into the file system's clock.
    std::filesystem::last_write_time(p, file_clock::from_sys(sys_seconds{std::chrono::seconds{seconds}} + extra));
}

// Leaves the state as a finished job does.
void offerArchive(const std::string& path, const std::string& name) {
    // Every test's SetUp calls this and some tests call it again to switch files, so a claim must
    // succeed even when the state was left finished.
    auto claim = jobState.tryClaim();
    ASSERT_TRUE(claim.has_value());
    startRequest request;
    request.ZipName = name;
    claim->begin(request);
    claim->finish(path, name);
}

class StaticFile : public ::testing::Test {
protected:
    // The server and the fixture are built once and kept in static members; SetUp offers the
    // archive again before each test because tests replace it.
    static void SetUpTestSuite() {
        startServer();
        dir = new test::TempDir;
        folder = dir->path;
        // No ".zip" ending: the type must come from the first bytes.
        archive = folder / "archive";
        content = fixtureBytes();
        writeFile(archive, content);
        setModified(archive, kModified, std::chrono::milliseconds(500));
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override { offerArchive(archive.string(), "my videos.zip"); }

    static inline test::TempDir* dir = nullptr;
    static inline std::filesystem::path folder, archive;
    static inline std::string content;
};

// Error answers are plain text: the message plus one newline, with Content-Length counting that
// newline.
void expectPlainError(const Reply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, message + "\n");
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(message.size() + 1));
}

struct Case {
    std::string name;
    std::string method;
    Headers headers;
    int status;
    // Bounds of the single expected range, inclusive; left at zero for every status other than
    // 206.
    uint64_t first = 0, last = 0;  // the one range of a 206
};

TEST_F(StaticFile, PreconditionAndRangeMatrix) {
    const std::string rfc850 = "Sunday, 06-Nov-94 08:49:37 GMT", asctime = "Sun Nov  6 08:49:37 1994";
    const std::string rfc850Earlier = "Sunday, 06-Nov-94 08:49:36 GMT", asctimeEarlier = "Sun Nov  6 08:49:36 1994";
    // Worked cases: "bytes=-10" is the last ten bytes, 990-999. "-5000" is clamped to the whole
    // file, 0-999. "bytes=0-499,500-999,0-0" asks for 500+500+1 = 1001 bytes, more than the file's
    // 1000, so it gets a plain 200. When If-Match is present, If-Unmodified-Since is not
    // evaluated. If-Range keeps a range only when its date equals Last-Modified.
    const std::vector<Case> cases = {
        {"plain GET", "GET", {}, 200},
        {"HEAD", "HEAD", {}, 200},
        {"POST is served like GET", "POST", {}, 200},
        {"unknown method", "FROB", {}, 200},
        // If-Match: no entity tag is sent, so only "*" matches
        {"If-Match star", "GET", {{"If-Match", "*"}}, 200},
        {"If-Match tag", "GET", {{"If-Match", "\"abc\""}}, 412},
        {"If-Match weak tag", "GET", {{"If-Match", "W/\"abc\""}}, 412},
        {"If-Match tag beats a passing If-Unmodified-Since", "GET", {{"If-Match", "\"a\""}, {"If-Unmodified-Since", kLater}}, 412},
        {"If-Match star hides a failing If-Unmodified-Since", "GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}, 200},
        {"If-Match tag on HEAD", "HEAD", {{"If-Match", "\"abc\""}}, 412},
        // If-Unmodified-Since, compared at whole seconds
        {"If-Unmodified-Since equal", "GET", {{"If-Unmodified-Since", kLastModified}}, 200},
        {"If-Unmodified-Since later", "GET", {{"If-Unmodified-Since", kLater}}, 200},
        {"If-Unmodified-Since earlier", "GET", {{"If-Unmodified-Since", kEarlier}}, 412},
        {"If-Unmodified-Since earlier, RFC 850", "GET", {{"If-Unmodified-Since", rfc850Earlier}}, 412},
        {"If-Unmodified-Since earlier, asctime", "GET", {{"If-Unmodified-Since", asctimeEarlier}}, 412},
        {"If-Unmodified-Since earlier on POST", "POST", {{"If-Unmodified-Since", kEarlier}}, 412},
        {"If-Unmodified-Since not a date", "GET", {{"If-Unmodified-Since", "yesterday"}}, 200},
        // If-None-Match
        {"If-None-Match star", "GET", {{"If-None-Match", "*"}}, 304},
        {"If-None-Match star, HEAD", "HEAD", {{"If-None-Match", "*"}}, 304},
        {"If-None-Match star, POST", "POST", {{"If-None-Match", "*"}}, 412},
        {"If-None-Match star, DELETE", "DELETE", {{"If-None-Match", "*"}}, 412},
        {"If-None-Match tag", "GET", {{"If-None-Match", "\"abc\""}}, 200},
        {"If-None-Match tag hides If-Modified-Since", "GET", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kLater}}, 200},
        {"If-Unmodified-Since fails before If-None-Match", "GET", {{"If-Unmodified-Since", kEarlier}, {"If-None-Match", "*"}}, 412},
        {"If-Match fails before If-None-Match", "GET", {{"If-Match", "\"a\""}, {"If-None-Match", "*"}}, 412},
        // If-Modified-Since: GET and HEAD only
        {"If-Modified-Since equal", "GET", {{"If-Modified-Since", kLastModified}}, 304},
        {"If-Modified-Since later", "GET", {{"If-Modified-Since", kLater}}, 304},
        {"If-Modified-Since earlier", "GET", {{"If-Modified-Since", kEarlier}}, 200},
        {"If-Modified-Since equal, RFC 850", "GET", {{"If-Modified-Since", rfc850}}, 304},
        {"If-Modified-Since equal, asctime", "GET", {{"If-Modified-Since", asctime}}, 304},
        {"If-Modified-Since equal, HEAD", "HEAD", {{"If-Modified-Since", kLastModified}}, 304},
        {"If-Modified-Since equal, POST", "POST", {{"If-Modified-Since", kLastModified}}, 200},
        {"If-Modified-Since not a date", "GET", {{"If-Modified-Since", "Sun, 06 Nov 1994"}}, 200},
        {"If-Modified-Since with a passing If-Unmodified-Since", "GET", {{"If-Unmodified-Since", kLastModified}, {"If-Modified-Since", kLastModified}}, 304},
        // Range
        {"range a-b", "GET", {{"Range", "bytes=0-9"}}, 206, 0, 9},
        {"range a-", "GET", {{"Range", "bytes=990-"}}, 206, 990, 999},
        {"range -n", "GET", {{"Range", "bytes=-10"}}, 206, 990, 999},
        {"range -n longer than the file", "GET", {{"Range", "bytes=-5000"}}, 206, 0, 999},
        {"range end clamped", "GET", {{"Range", "bytes=995-5000"}}, 206, 995, 999},
        {"range with blanks", "GET", {{"Range", "bytes= 10-19 ,"}}, 206, 10, 19},
        {"one satisfiable range of two", "GET", {{"Range", "bytes=5000-,3-4"}}, 206, 3, 4},
        {"range past the end", "GET", {{"Range", "bytes=1000-"}}, 416},
        {"empty suffix", "GET", {{"Range", "bytes=-0"}}, 416},
        {"no range overlaps", "GET", {{"Range", "bytes=1000-1001,2000-"}}, 416},
        {"reversed range is malformed", "GET", {{"Range", "bytes=5-4"}}, 200},
        {"malformed range", "GET", {{"Range", "bytes=0-9x"}}, 200},
        {"other unit", "GET", {{"Range", "items=0-9"}}, 200},
        {"overlapping ranges larger than the file", "GET", {{"Range", "bytes=0-499,500-999,0-0"}}, 200},
        {"range on HEAD is ignored", "HEAD", {{"Range", "bytes=0-9"}}, 200},
        {"range on POST is ignored", "POST", {{"Range", "bytes=0-9"}}, 200},
        {"range with If-None-Match tag", "GET", {{"Range", "bytes=0-9"}, {"If-None-Match", "\"x\""}}, 206, 0, 9},
        {"range with If-Modified-Since earlier", "GET", {{"Range", "bytes=0-9"}, {"If-Modified-Since", kEarlier}}, 206, 0, 9},
        {"range with If-Modified-Since equal", "GET", {{"Range", "bytes=0-9"}, {"If-Modified-Since", kLastModified}}, 304},
        {"unsatisfiable range after a failed If-Match", "GET", {{"Range", "bytes=5000-"}, {"If-Match", "\"x\""}}, 412},
        // If-Range: only a date equal to Last-Modified keeps the range
        {"If-Range equal", "GET", {{"Range", "bytes=0-9"}, {"If-Range", kLastModified}}, 206, 0, 9},
        {"If-Range equal, RFC 850", "GET", {{"Range", "bytes=0-9"}, {"If-Range", rfc850}}, 206, 0, 9},
        {"If-Range earlier", "GET", {{"Range", "bytes=0-9"}, {"If-Range", kEarlier}}, 200},
        {"If-Range later", "GET", {{"Range", "bytes=0-9"}, {"If-Range", kLater}}, 200},
        {"If-Range entity tag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}, 200},
        {"If-Range garbage", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "soon"}}, 200},
        {"If-Range dropping an unsatisfiable range", "GET", {{"Range", "bytes=5000-"}, {"If-Range", kEarlier}}, 200},
        {"If-Range keeping an unsatisfiable range", "GET", {{"Range", "bytes=5000-"}, {"If-Range", kLastModified}}, 416},
        {"If-Range without Range", "GET", {{"If-Range", kLastModified}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = request(c.method, c.headers);
        EXPECT_EQ(r.status, c.status);
        // Once the status is wrong, the header and body checks would only add noise, so they are
        // skipped.
        if (r.status != c.status) continue;
        // Last-Modified is expected on every answer, including 304, 412 and 416.
        EXPECT_EQ(header(r, "Last-Modified"), kLastModified);
        // Error texts are never offered as the attachment.
        if (c.status < 400) {
            EXPECT_EQ(header(r, "Content-Disposition"), "attachment; filename=\"my videos.zip\"");
        } else {
            EXPECT_EQ(header(r, "Content-Disposition"), std::nullopt);
        }
        switch (c.status) {
            case 200:
                EXPECT_EQ(header(r, "Content-Type"), "application/zip");
                EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
                EXPECT_EQ(header(r, "Content-Length"), std::to_string(kSize));
                EXPECT_EQ(header(r, "Content-Range"), std::nullopt);
                // HEAD reports Content-Length 1000 but sends nothing, and reading to the close
                // proves that no body bytes followed.
                EXPECT_EQ(r.body, c.method == "HEAD" ? std::string() : content);
                break;
            case 206:
                EXPECT_EQ(header(r, "Content-Type"), "application/zip");
                EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
                // The single range is echoed with the full file length after the slash.
                EXPECT_EQ(header(r, "Content-Range"),
                          "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000");
                EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.last - c.first + 1));
                EXPECT_EQ(r.body, content.substr(c.first, c.last - c.first + 1));
                break;
            case 304:
                // A 304 carries neither a type nor a length, and no body.
                EXPECT_EQ(header(r, "Content-Type"), std::nullopt);
                EXPECT_EQ(header(r, "Content-Length"), std::nullopt);
                EXPECT_EQ(r.body, "");
                break;
            case 412:
                // A 412 answer to HEAD has no body; every other method gets the plain error text.
                if (c.method == "HEAD") {
                    EXPECT_EQ(r.body, "");
                } else {
                    expectPlainError(r, 412, "412 Precondition Failed");
                }
                break;
            case 416:
                expectPlainError(r, 416, "416 Range Not Satisfiable");
                EXPECT_EQ(header(r, "Content-Range"), "bytes */1000");
                break;
            // Only the five statuses above appear in the cases.
            default: FAIL();
        }
    }
}

struct Part {
    Headers headers;
    std::string data;
};

// Splits a multipart body strictly: each part's length comes from its
// Content-Range and must be followed right away by the next delimiter.
std::vector<Part> parseMultipart(const std::string& body, const std::string& boundary) {
    std::vector<Part> parts;
    const std::string delimiter = "--" + boundary;
    size_t at = 0;
    if (body.compare(0, delimiter.size(), delimiter) != 0) {
        ADD_FAILURE() << "body does not open with the boundary";
        return parts;
    }
    at = delimiter.size();
    while (true) {
        if (body.compare(at, 4, "--\r\n") == 0) {
            // Nothing may follow the closing delimiter.
            EXPECT_EQ(at + 4, body.size()) << "bytes after the closing delimiter";
            return parts;
        }
        if (body.compare(at, 2, "\r\n") != 0) {
            ADD_FAILURE() << "no line end after a delimiter at " << at;
            return parts;
        }
        at += 2;
        const size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            ADD_FAILURE() << "part without a blank line";
            return parts;
        }
        Part part;
        // Wraps the part's headers in a made-up status line so parseReply can split them.
        const Reply fake = parseReply("HTTP/1.1 200 OK\r\n" + body.substr(at, headEnd - at) + "\r\n\r\n");
        part.headers = fake.headers;
        at = headEnd + 4;
        const auto range = header(fake, "Content-Range");
        uint64_t first = 0, last = 0;
        // A part's length comes only from its Content-Range: "bytes 20-29/1000" means 29-20+1 = 10
        // bytes of data.
        if (!range || std::sscanf(range->c_str(), "bytes %lu-%lu/", &first, &last) != 2) {
            ADD_FAILURE() << "part without a Content-Range";
            return parts;
        }
        part.data = body.substr(at, last - first + 1);
        at += last - first + 1;
        parts.push_back(std::move(part));
        // The data must be followed right away by CRLF and the next delimiter, so a part that is
        // too long or too short fails here.
        if (body.compare(at, 2 + delimiter.size(), "\r\n" + delimiter) != 0) {
            ADD_FAILURE() << "no delimiter after part " << parts.size();
            return parts;
        }
        at += 2 + delimiter.size();
    }
}

TEST_F(StaticFile, SeveralRangesGiveAnExactMultipartBody) {
    const struct {
        std::string range;
        std::vector<std::pair<uint64_t, uint64_t>> parts;  // first, last
    } cases[] = {
        {"bytes=0-9,20-29", {{0, 9}, {20, 29}}},
        {"bytes=-5, 0-0 ,500-", {{995, 999}, {0, 0}, {500, 999}}},
        {"bytes=0-499,500-999", {{0, 499}, {500, 999}}},
        {"bytes=10-19,10-19", {{10, 19}, {10, 19}}},
        {"bytes=0-1,5000-,990-2000", {{0, 1}, {990, 999}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const Reply r = request("GET", {{"Range", c.range}});
        ASSERT_EQ(r.status, 206);
        // A multipart answer has no top-level Content-Range; its Content-Length must equal the
        // whole body read up to the close.
        EXPECT_EQ(header(r, "Content-Range"), std::nullopt);
        EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(r.body.size()));
        const auto type = header(r, "Content-Type").value_or("");
        const std::string prefix = "multipart/byteranges; boundary=";
        ASSERT_EQ(type.substr(0, prefix.size()), prefix);
        const std::string boundary = type.substr(prefix.size());
        ASSERT_FALSE(boundary.empty());
        const auto parts = parseMultipart(r.body, boundary);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto [first, last] = c.parts[i];
            // The part's headers are put in a Reply so header() can look them up.
            Reply fake{200, parts[i].headers, {}};
            EXPECT_EQ(header(fake, "Content-Type"), "application/zip");
            EXPECT_EQ(header(fake, "Content-Range"),
                      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000");
            EXPECT_EQ(parts[i].data, content.substr(first, last - first + 1));
        }
    }
    // Each answer gets a boundary of its own.
    const auto a = header(request("GET", {{"Range", "bytes=0-0,2-2"}}), "Content-Type");
    // Two identical requests must get different boundaries.
    const auto b = header(request("GET", {{"Range", "bytes=0-0,2-2"}}), "Content-Type");
    EXPECT_NE(a, b);
}

TEST_F(StaticFile, KeepAliveConnectionStaysInStepAfterEveryKindOfAnswer) {
    // A wrong Content-Length or a stray body would shift the next answer on the connection.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(serverPort) + "\r\n";
    const std::vector<std::string> extras = {
        "", "Range: bytes=0-9,20-29\r\n", "If-None-Match: *\r\n", "Range: bytes=5000-\r\n", "If-Match: \"x\"\r\n", "",
    };
    std::string pipeline;
    // Requests are written back to back on one connection; only the last one asks for the
    // connection to close.
    for (const auto& extra : extras) pipeline += "GET /api/zip HTTP/1.1\r\n" + host + extra + "\r\n";
    pipeline += "HEAD /api/zip HTTP/1.1\r\n" + host + "\r\n";
    pipeline += "GET /api/zip HTTP/1.1\r\n" + host + "Range: bytes=-3\r\nConnection: close\r\n\r\n";
    const std::string raw = test::rawExchange(serverPort, pipeline, 60000);

    std::vector<int> statuses;
    std::string_view rest = raw;
    while (!rest.empty()) {
        const Reply r = parseReply(std::string(rest));
        ASSERT_NE(r.status, 0) << rest;
        statuses.push_back(r.status);
        // Each answer is stepped over by its head length plus its Content-Length; answers with no
        // Content-Length, such as the 304, count as bodiless.
        const size_t headLength = rest.find("\r\n\r\n") + 4;
        // The seventh answer is the HEAD one, whose Content-Length of 1000 describes a body that
        // is never sent.
        const bool head = statuses.size() == extras.size() + 1;
        const auto length = header(r, "Content-Length");
        const size_t bodyLength = head || !length ? 0 : std::stoul(*length);
        if (statuses.size() == extras.size() + 2) {
            // The last answer is "bytes=-3", bytes 997 to 999, and its body runs to the close.
            EXPECT_EQ(r.body, content.substr(997));
        }
        // min keeps remove_prefix inside the string if a Content-Length points past the end.
        rest.remove_prefix(std::min(rest.size(), headLength + bodyLength));
    }
    // In request order: plain, two ranges, If-None-Match *, unsatisfiable range, failing If-Match,
    // plain, the HEAD, then the final range.
    EXPECT_EQ(statuses, (std::vector<int>{200, 206, 304, 416, 412, 200, 200, 206}));
}

TEST_F(StaticFile, FilesThatCannotBeServed) {
    const auto missing = folder / "gone.zip";
    writeFile(missing, "x");
    std::filesystem::remove(missing);
    offerArchive(missing.string(), "gone.zip");
    expectPlainError(request("GET"), 404, "404 page not found");
    // A missing file is a 404 even when a range and a precondition are sent along with the
    // request.
    expectPlainError(request("GET", {{"Range", "bytes=0-0"}, {"If-None-Match", "*"}}), 404, "404 page not found");

    offerArchive((folder / "no-folder" / "a.zip").string(), "a.zip");
    expectPlainError(request("GET"), 404, "404 page not found");

    // A file where a folder should be is as missing as a missing folder.
    writeFile(folder / "plain.txt", "x");
    offerArchive((folder / "plain.txt" / "a.zip").string(), "a.zip");
    expectPlainError(request("GET"), 404, "404 page not found");

    // Offering a folder as the archive gets 403.
    offerArchive(folder.string(), "folder.zip");
    expectPlainError(request("GET"), 403, "403 Forbidden");

    const auto loop = folder / "loop.zip";
    // A link that names itself can never resolve, and the expected answer to that is 500.
    std::filesystem::create_symlink(loop.filename(), loop);
    offerArchive(loop.string(), "loop.zip");
    expectPlainError(request("GET"), 500, "500 Internal Server Error");
}

TEST_F(StaticFile, UnreadableFileIsForbidden) {
    const auto locked = folder / "locked.zip";
    writeFile(locked, "secret");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Opening the file probes whether this user bypasses permissions; if so, rights are given back
    // before skipping.
    if (std::ifstream(locked).is_open()) {
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
        GTEST_SKIP() << "this user reads files without permission (root), so 403 can't be shown";
    }
    offerArchive(locked.string(), "locked.zip");
    expectPlainError(request("GET"), 403, "403 Forbidden");
    // Gives the owner back full rights once the check is done.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST_F(StaticFile, AttachmentNameCannotAddParameters) {
    const struct {
        std::string name, disposition;
    } cases[] = {
        {"my videos.zip", "attachment; filename=\"my videos.zip\""},
        {"q\"; filename*=UTF-8''evil.exe; x=\".zip",
         "attachment; filename=\"q\\\"; filename*=UTF-8''evil.exe; x=\\\".zip\""},
        {"back\\slash.zip", "attachment; filename=\"back\\\\slash.zip\""},
        {"vid\xC3\xA9os 100%.zip",
         "attachment; filename=\"vid\xC3\xA9os 100%.zip\"; filename*=UTF-8''vid%C3%A9os%20100%25.zip"},
        {"\xC3\xA9\"; x.zip", "attachment; filename=\"\xC3\xA9\\\"; x.zip\"; filename*=UTF-8''%C3%A9%22%3B%20x.zip"},
    };
    for (const auto& c : cases) {
        offerArchive(archive.string(), c.name);
        const Reply r = request("GET");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header(r, "Content-Disposition"), c.disposition) << c.name;
    }
}

TEST_F(StaticFile, TypeFromTheExtensionAndEmptyFiles) {
    const auto named = folder / "clip.mp4";
    writeFile(named, content);
    offerArchive(named.string(), "clip.mp4");
    // The ".mp4" ending decides the type even though the bytes are the zip fixture.
    EXPECT_EQ(header(request("GET"), "Content-Type"), "video/mp4");

    const auto empty = folder / "empty";
    writeFile(empty, "");
    offerArchive(empty.string(), "empty.zip");
    const Reply whole = request("GET");
    EXPECT_EQ(whole.status, 200);
    // An empty file without an extension gives application/octet-stream.
    EXPECT_EQ(header(whole, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header(whole, "Content-Length"), "0");
    EXPECT_EQ(whole.body, "");
    const Reply ranged = request("GET", {{"Range", "bytes=0-"}});
    EXPECT_EQ(ranged.status, 416);
    EXPECT_EQ(header(ranged, "Content-Range"), "bytes */0");
}

TEST_F(StaticFile, LargeFileArrivesWholeAndClientsThatLeaveEndOnlyTheirTransfer) {
    const auto big = folder / "big.zip";
    // 24 << 20 is 25,165,824 zero bytes, with a marker every 4093 bytes so a misplaced chunk is
    // detected.
    std::string bytes(24 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4093) bytes[i] = static_cast<char>(i / 4093);
    writeFile(big, bytes);
    offerArchive(big.string(), "big.zip");

    const Reply whole = request("GET");
    ASSERT_EQ(whole.status, 200);
    // EXPECT_TRUE keeps a mismatch from printing both 24 MiB strings; only the received size is
    // shown.
    EXPECT_TRUE(whole.body == bytes) << "body differs; size " << whole.body.size();
    // Two ranges make a multipart answer, so the test only checks that the 100-byte slice appears
    // somewhere in its body.
    const Reply tail = request("GET", {{"Range", "bytes=10000000-10000099,-100"}});
    ASSERT_EQ(tail.status, 206);
    EXPECT_NE(tail.body.find(bytes.substr(10000000, 100)), std::string::npos);

    // Readers that vanish after a few kilobytes, with the server mid-send.
    for (int i = 0; i < 4; ++i) {
        asio::io_context ioc;
        tcp::socket sock(ioc);
        sock.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), serverPort));
        const std::string text =
            "GET /api/zip HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serverPort) + "\r\n\r\n";
        asio::write(sock, asio::buffer(text));
        std::string some(16 * 1024, '\0');
        // Reads exactly 16 KiB, then closes with the rest of the file still being sent.
        asio::read(sock, asio::buffer(some));
        sock.close();
    }
    // Gives the server a moment after the abandoned transfers; the ranged request that follows
    // shows it still serves correctly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Reply after = request("GET", {{"Range", "bytes=0-4"}});
    EXPECT_EQ(after.status, 206);
    EXPECT_EQ(after.body, bytes.substr(0, 5));
}

}  // namespace
}  // namespace quorvel
