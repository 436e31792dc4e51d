// The server under load and against peers that misbehave: more connections
// than it serves, no threads to be had, peers that send or read too slowly,
// and large bodies from pages that may not talk to it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "job/job_state.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/sandbox.h"
#include "web/router.h"
#include "web/server.h"

using namespace quorvel;
using namespace quorvel::test;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceReserved = true;  // shadow memory: no address-space limit can be met
#else
constexpr bool kAddressSpaceReserved = false;
#endif

// A field of /proc/PID/status in KiB ("VmHWM", "VmSize").
long procStatusKib(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

std::string hostOf(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string statusRequest(uint16_t port) { return "GET /api/status HTTP/1.1\r\nHost: " + hostOf(port) + "\r\n\r\n"; }
// A request begun but not finished keeps its connection at work.
constexpr std::string_view kRequestBegun = "GET /api/status HTTP/1.1\r\n";
std::string requestRest(uint16_t port) { return "Host: " + hostOf(port) + "\r\n\r\n"; }

void startJob(uint16_t port, const std::string& link) {
    const nlohmann::json body = {{"urls", {link}}, {"outputDir", "out"}};
    const auto started = httpRequest(port, "POST", "/api/start", {}, body.dump());
    ASSERT_EQ(started.status, 200) << started.body;
}

nlohmann::json waitForJobEnd(uint16_t port) {
    nlohmann::json s;
    for (int i = 0; i < 600; ++i) {
        const auto reply = httpGet(port, "/api/status");
        if (reply.status == 200) {
            s = nlohmann::json::parse(reply.body);
            if (!s["running"].get<bool>()) return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job did not end: " << s.dump();
    return s;
}

struct Flood {
    std::vector<std::unique_ptr<RawConnection>> held, refused;
};

// Opens count connections that each begin a request and sorts them by
// whether the server answered 503 and closed, or holds them open.
Flood flood(uint16_t port, int count) {
    std::vector<std::unique_ptr<RawConnection>> all;
    for (int i = 0; i < count; ++i) {
        all.push_back(std::make_unique<RawConnection>(port));
        EXPECT_TRUE(all.back()->connected());
        EXPECT_TRUE(all.back()->send(std::string(kRequestBegun)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Flood f;
    for (auto& c : all) {
        bool closed = false;
        const std::string got = c->read(50, &closed);
        if (got.empty() && !closed) {
            f.held.push_back(std::move(c));
            continue;
        }
        EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
        EXPECT_TRUE(got.ends_with("\r\n\r\nserver busy\n")) << got;
        EXPECT_TRUE(closed);
        f.refused.push_back(std::move(c));
    }
    return f;
}

// Every held connection is a served one: its request, once finished, is answered.
void expectServed(const std::vector<std::unique_ptr<RawConnection>>& held, uint16_t port) {
    for (auto& c : held) {
        ASSERT_TRUE(c->send(requestRest(port)));
        const std::string got = c->read(3000, nullptr, "\"outputDir\"");
        EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    }
}

}  // namespace

TEST(ServerLoad, ConnectionsBeyondTheCapGet503WhileAJobRunsToItsEnd) {
    Sandbox box;
    box.useFakeYtdlp();
    auto run = startProgram(box, {"QUORVEL_MAX_CONNECTIONS=16"});
    ASSERT_TRUE(waitForServer(*run, box));
    startJob(run->port, "fake:ok?delay=100&progress=20");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the start's connection has ended

    auto f = flood(run->port, 40);
    EXPECT_EQ(f.held.size(), 16u);
    EXPECT_EQ(f.refused.size(), 24u);
    expectServed(f.held, run->port);

    f.held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(httpGet(run->port, "/api/status").status, 200);
    const auto s = waitForJobEnd(run->port);
    EXPECT_TRUE(s["done"].get<bool>()) << s.dump();
    EXPECT_EQ(waitExit(*run, 0), -1) << "the program ended";
}

TEST(ServerLoad, AtTheCapIdleConnectionsMakeRoomOldestFirst) {
    Sandbox box;
    auto run = startProgram(box, {"QUORVEL_MAX_CONNECTIONS=16"});
    ASSERT_TRUE(waitForServer(*run, box));
    const uint16_t port = run->port;
    const auto open = [&](bool begin) {
        auto c = std::make_unique<RawConnection>(port);
        EXPECT_TRUE(c->connected());
        if (begin) {
            EXPECT_TRUE(c->send(std::string(kRequestBegun)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return c;
    };
    const auto answered = [&](RawConnection& c, const std::string& rest) {
        if (!c.send(rest)) return false;
        return c.read(3000, nullptr, "\"outputDir\"").rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    };
    // Sixteen idle: the first four have been answered once since, so they waited least.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 16; ++i) idle.push_back(open(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(answered(*idle[i], statusRequest(port))) << i;

    // Each connection at work past the cap closes the idle one that waited longest.
    std::vector<std::unique_ptr<RawConnection>> working;
    for (int i = 0; i < 8; ++i) working.push_back(open(true));
    for (int i = 0; i < 16; ++i) {
        bool closed = false;
        const std::string got = idle[i]->read(i >= 4 && i < 12 ? 3000 : 50, &closed);
        EXPECT_EQ(got, "") << i;
        EXPECT_EQ(closed, i >= 4 && i < 12) << i;
    }
    // With every place at work, the next connection is refused.
    for (int i = 0; i < 8; ++i) working.push_back(open(true));
    auto refused = open(true);
    bool closed = false;
    EXPECT_EQ(refused->read(3000, &closed).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    EXPECT_TRUE(closed);
    for (auto& c : working) EXPECT_TRUE(answered(*c, requestRest(port)));
    // Answered, they are idle again and make room for the page.
    EXPECT_EQ(httpGet(port, "/api/status").status, 200);
}

TEST(ServerLoad, NoThreadToBeHadRefusesTheConnectionNotTheProgram) {
    if (kAddressSpaceReserved) GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
    Sandbox box;
    box.useFakeYtdlp();
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    startJob(run->port, "fake:ok?delay=100&progress=40");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Room for a few thread stacks more than the program has now, as `ulimit -v` gives.
    const long sizeKib = procStatusKib(run->pid, "VmSize");
    ASSERT_GT(sizeKib, 0);
    const rlimit tight{static_cast<rlim_t>(sizeKib + 48 * 1024) * 1024, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(run->pid, RLIMIT_AS, &tight, nullptr), 0);
    auto f = flood(run->port, 40);
    const rlimit loose{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(run->pid, RLIMIT_AS, &loose, nullptr), 0);

    EXPECT_EQ(waitExit(*run, 0), -1) << "the program ended: " << readFile(run->stderrPath);
    EXPECT_FALSE(f.refused.empty()) << "every connection got a thread; the limit was too loose to test";
    EXPECT_FALSE(f.held.empty());
    expectServed(f.held, run->port);
    f.held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(httpGet(run->port, "/api/status").status, 200);
    const auto s = waitForJobEnd(run->port);
    EXPECT_TRUE(s["done"].get<bool>()) << s.dump();
}

TEST(ServerLimits, SilentAndSlowPeersAreClosedByTheTimeLimits) {
    Sandbox box;
    auto run = startProgram(box, {"QUORVEL_IDLE_TIMEOUT_MS=400", "QUORVEL_REQUEST_TIMEOUT_MS=1000"});
    ASSERT_TRUE(waitForServer(*run, box));
    const uint16_t port = run->port;
    const std::string host = "Host: " + hostOf(port) + "\r\n";
    const struct {
        std::string name;
        std::string first;  // sent at once
        bool trickle;       // then one byte each 100 ms, for ever
        std::string answer; // the start of what comes back; "" for nothing
        int earliestMs, latestMs;  // when the answer (or the close, without one) comes
    } cases[] = {
        {"silent", "", false, "", 300, 1500},
        {"idle after an answer", "GET /api/status HTTP/1.1\r\n" + host + "\r\n", false, "HTTP/1.1 200 OK\r\n", 0, 500},
        {"head a byte at a time", "GET /api/status HTTP/1.1\r\n" + host + "X-Slow: ", true, "HTTP/1.1 408 ", 900, 2000},
        {"body a byte at a time", "POST /api/open HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n", true,
         "HTTP/1.1 408 ", 900, 2000},
        {"head begun, then silent", "GET /api/status HTTP/1.1\r\n", false, "HTTP/1.1 408 ", 900, 2000},
    };
    // Each case takes seconds of waiting; they run side by side.
    std::vector<std::future<void>> runs;
    for (const auto& c : cases) {
        runs.push_back(std::async(std::launch::async, [&c, port] {
            SCOPED_TRACE(c.name);
            RawConnection conn(port);
            ASSERT_TRUE(conn.connected());
            const auto t0 = Clock::now();
            conn.send(c.first);
            std::string got;
            bool closed = false;
            std::optional<Clock::duration> answeredAt, closedAt;
            while (!closed && Clock::now() - t0 < std::chrono::seconds(6)) {
                if (c.trickle) conn.send("a");
                got += conn.read(100, &closed);
                if (!answeredAt && !got.empty()) answeredAt = Clock::now() - t0;
                if (closed) closedAt = Clock::now() - t0;
            }
            ASSERT_TRUE(closedAt) << "still open after 6 s; got " << got;
            const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
            if (c.answer.empty()) {
                EXPECT_EQ(got, "");
                EXPECT_GE(ms(*closedAt), c.earliestMs);
                EXPECT_LE(ms(*closedAt), c.latestMs);
                return;
            }
            EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got;
            ASSERT_TRUE(answeredAt);
            EXPECT_GE(ms(*answeredAt), c.earliestMs);
            EXPECT_LE(ms(*answeredAt), c.latestMs);
            size_t answers = 0;
            for (size_t at = 0; (at = got.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++answers;
            EXPECT_EQ(answers, 1u) << got;
            if (c.answer.starts_with("HTTP/1.1 200")) {
                // Kept alive for the idle limit after the answer, then closed.
                EXPECT_GE(ms(*closedAt - *answeredAt), 300);
                EXPECT_LE(ms(*closedAt - *answeredAt), 1500);
            }
        }));
    }
    for (auto& r : runs) r.get();
    EXPECT_EQ(httpGet(port, "/api/status").status, 200);
}

TEST(ServerLimits, AnAnswerThePeerStopsReadingIsAbandoned) {
    // In-process, to serve a finished archive far larger than the socket buffers.
    TempDir dir;
    const std::string archive = dir.path + "/big.zip";
    constexpr uintmax_t kSize = 64ull << 20;
    { std::ofstream(archive, std::ios::binary); }
    std::filesystem::resize_file(archive, kSize);  // sparse: no disk space used
    {
        auto claim = jobState.tryClaim();
        ASSERT_TRUE(claim.has_value());
        startRequest request;
        request.ZipName = "big.zip";
        claim->begin(request);
        claim->finish(archive, "big.zip");
    }
    ServerLimits limits;
    limits.sendStall = std::chrono::milliseconds(1000);
    const uint16_t port = startInProcessServer(limits);
    ASSERT_NE(port, 0);

    RawConnection reader(port, 4096);
    ASSERT_TRUE(reader.connected());
    ASSERT_TRUE(reader.send("GET /api/zip HTTP/1.1\r\nHost: " + hostOf(port) + "\r\nConnection: close\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // reads nothing, well past the limit
    bool closed = false;
    const std::string got = reader.read(10000, &closed);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), kSize) << "the whole archive came: the stalled answer was never given up";

    // A reader that keeps reading gets all of it.
    RawConnection steady(port);
    ASSERT_TRUE(steady.send("GET /api/zip HTTP/1.1\r\nHost: " + hostOf(port) + "\r\nConnection: close\r\n\r\n"));
    size_t total = 0;
    bool done = false;
    for (const auto until = Clock::now() + std::chrono::seconds(30); !done && Clock::now() < until;)
        total += steady.read(100, &done).size();
    EXPECT_TRUE(done);
    EXPECT_GT(total, kSize);
}

TEST(ServerLimits, ARefusedHostOrOriginIsAnsweredFromTheHeadAlone) {
    Sandbox box;
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    const uint16_t port = run->port;
    const std::string own = hostOf(port);
    const std::string tenMiB = "Content-Length: 10485760\r\n";
    const struct {
        std::string head;
        std::string answer;  // the first line, then the body
    } cases[] = {
        {"POST /api/start HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n" + tenMiB,
         "HTTP/1.1 403 Forbidden\r\n|forbidden host\n"},
        {"POST /api/start HTTP/1.1\r\nHost: evil.example\r\nExpect: 100-continue\r\n" + tenMiB,
         "HTTP/1.1 403 Forbidden\r\n|forbidden host\n"},
        {"POST /api/start HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://evil.example\r\nExpect: 100-continue\r\n" + tenMiB,
         "HTTP/1.1 403 Forbidden\r\n|cross-origin request refused\n"},
        {"POST /api/open HTTP/1.1\r\nHost: " + own + "\r\nSec-Fetch-Site: cross-site\r\nTransfer-Encoding: chunked\r\n",
         "HTTP/1.1 403 Forbidden\r\n|cross-origin request refused\n"},
        {"POST /api/start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 400 Bad Request\r\n|missing Host header\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        RawConnection conn(port);
        ASSERT_TRUE(conn.send(c.head + "\r\n"));
        const auto bar = c.answer.find('|');
        bool closed = false;
        // No byte of the body is sent: the answer must come without it.
        const std::string got = conn.read(3000, &closed, c.answer.substr(bar + 1));
        EXPECT_EQ(got.rfind(c.answer.substr(0, bar), 0), 0u) << got;
        EXPECT_TRUE(got.ends_with("\r\n\r\n" + c.answer.substr(bar + 1))) << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    }

    // An allowed request that asks first is told to go on, and its body is read.
    RawConnection asks(port);
    ASSERT_TRUE(asks.send("POST /api/start HTTP/1.1\r\nHost: " + own + "\r\nExpect: 100-continue\r\nContent-Length: 11\r\n\r\n"));
    EXPECT_EQ(asks.read(3000, nullptr, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(asks.send("{\"urls\":[]}"));
    const std::string answer = asks.read(3000, nullptr, "no urls\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("no urls\n")) << answer;
}

TEST(ServerLimits, LargeBodiesFromAForbiddenHostLeaveMemoryFlat) {
    Sandbox box;
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    const uint16_t port = run->port;
    const long before = procStatusKib(run->pid, "VmHWM");
    ASSERT_GT(before, 0);
    constexpr size_t kBody = 10 << 20;
    const std::string head = "POST /api/start HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                             "\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    const std::string body(kBody, '{');
    std::vector<std::future<void>> senders;
    for (int i = 0; i < 30; ++i) {
        senders.push_back(std::async(std::launch::async, [&] {
            RawConnection conn(port);
            ASSERT_TRUE(conn.send(head));
            const std::string got = conn.read(3000, nullptr, "forbidden host\n");
            EXPECT_EQ(got.rfind("HTTP/1.1 403 ", 0), 0u) << got;
            conn.send(body);  // the server drops it, or has closed by now
        }));
    }
    for (auto& s : senders) s.get();
    const long after = procStatusKib(run->pid, "VmHWM");
    // Thirty bodies kept would be 300 MiB; thirty threads under a sanitizer take a few tens.
    EXPECT_LT(after - before, 64 * 1024) << "peak RSS grew from " << before << " KiB to " << after << " KiB";
    EXPECT_EQ(httpGet(port, "/api/status").status, 200);
}
