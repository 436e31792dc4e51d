// What children print reaches the page through the real program, within
// bounds: a link that fetched only part of its page says why, and a child that
// floods its output leaves every poll small.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;

namespace {

void startJob(uint16_t port, const nlohmann::json& urls) {
    const nlohmann::json body = {{"urls", urls}, {"outputDir", "out"}};
    const auto started = httpRequest(port, "POST", "/api/start", {}, body.dump());
    ASSERT_EQ(started.status, 200) << started.body;
}

// Polls until the job has ended, checking each answer on the way.
template <class OnPoll>
nlohmann::json waitForJobEnd(uint16_t port, OnPoll&& onPoll) {
    nlohmann::json s;
    for (int i = 0; i < 1200; ++i) {
        const auto reply = httpGet(port, "/api/status");
        if (reply.status == 200) {
            onPoll(reply.body);
            s = nlohmann::json::parse(reply.body);
            if (!s["running"].get<bool>()) return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the job did not end";
    return s;
}

}  // namespace

TEST(ChildOutput, APageWhoseSecondEntryFailsIsDoneWithTheReason) {
    Sandbox box;
    box.useFakeYtdlp();
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    startJob(run->port, {"fake:ok?entries=3&failentry=2&title=page", "fake:ok?entries=2&failentry=1&failentry=2",
                         "fake:ok?title=plain"});
    const auto s = waitForJobEnd(run->port, [](const std::string&) {});
    ASSERT_TRUE(s["done"].get<bool>()) << s.dump();
    const auto& items = s["items"];
    ASSERT_EQ(items.size(), 3u);
    // Two of three arrived: done, and the reason the third did not.
    EXPECT_EQ(items[0]["status"], "done");
    EXPECT_EQ(items[0]["error"], "[fake] entry 2: Video unavailable");
    EXPECT_EQ(items[1]["status"], "error");
    EXPECT_EQ(items[1]["error"], "[fake] entry 2: Video unavailable");
    EXPECT_EQ(items[2]["status"], "done");
    EXPECT_EQ(items[2]["error"], "");
    bool warned = false;
    for (const auto& line : s["log"])
        warned = warned || line == "⚠ not everything arrived: [fake] entry 2: Video unavailable";
    EXPECT_TRUE(warned) << s["log"].dump();
}

TEST(ChildOutput, LongLinesAndFloodsLeaveEveryPollSmall) {
    Sandbox box;
    box.useFakeYtdlp();
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    // 400 message lines of 1 MiB, less their line feed (the longest a message may be).
    std::string link = "fake:fail?err=start";
    for (int i = 0; i < 400; ++i) link += "&long=1048575";
    link += "&err=ERROR:%20" + std::string(8000, 'e');
    startJob(run->port, {link});
    size_t largest = 0;
    const auto s = waitForJobEnd(run->port, [&](const std::string& body) { largest = std::max(largest, body.size()); });
    EXPECT_LT(largest, 2u * 1024 * 1024);
    EXPECT_GT(largest, 1000u * 1024) << "the log was meant to fill up to its bound";

    const auto& items = s["items"];
    ASSERT_EQ(items.size(), 1u);
    const std::string error = items[0]["error"];
    EXPECT_EQ(error.size(), 4096u);
    EXPECT_EQ(error, std::string(4093, 'e') + "…");
    // The oldest lines went first; what is left is cut, and the newest lines stay.
    const auto& log = s["log"];
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "✖ failed: " + std::string(4096 - 3 - 12, 'e') + "…");
    for (const auto& line : log) EXPECT_LE(line.get<std::string>().size(), 4096u);
}
