/*
 * Tests that statusDocument turns a JobSnapshot into JSON text with a fixed key order, null for
 * absent lists, escaped strings and shortest-form numbers, and that a non-finite number fails the
 * whole document. The helpers doc, number and str wrap statusDocument, appendJsonNumber and
 * appendJsonString and flag a failure whenever a result is absent. The JobStateOps tests work
 * through a claim taken from tryClaim. They check the 400-line log cap, that setItem ignores bad
 * indexes, that a document stays consistent while another thread writes, and that only one claim
 * can exist, with Running cleared when it ends.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "job/job_state.h"
#include "support/test_env.h"

using namespace quorvel;

namespace {

std::string doc(const JobSnapshot& s) {
    auto r = statusDocument(s);
    EXPECT_TRUE(r.has_value());
    // On an absent result EXPECT_TRUE has already failed, and the empty string makes the caller's
    // comparison fail and print as well.
    return r ? *r : "";
}

std::string number(double v) {
    std::string out;
    // Every value passed here is finite, so each call is expected to succeed.
    EXPECT_TRUE(appendJsonNumber(out, v).has_value());
    return out;
}

std::string str(std::string_view s) {
    std::string out;
    // appendJsonString appends to its argument, so out must start empty for the result to be the
    // quoted string alone.
    appendJsonString(out, s);
    return out;
}

}  // namespace

TEST(StatusDocument, IdleStateHasNullListsAndEmptyTexts) {
    JobSnapshot s;
    // Absent optional lists print as null; compare EmptyListsAreArrays, where present but empty
    // lists print as [].
    EXPECT_EQ(doc(s),
              R"({"running":false,"done":false,"error":"","items":null,"log":null,"zipPath":"","zipName":"","outputDir":""})");
}

TEST(StatusDocument, FullStateKeepsKeyOrder) {
    JobSnapshot s;
    s.Running = true;
    s.Error = "e";
    s.Items = std::vector<Item>{{"https://a/?x=1&y=2", "downloading", 45.3, "", "", 3355443.2, 47185920, 12},
                                {"u2", "done", 100, "/t/f.mp4", "", 0, 1048576, 0}};
    s.Log = LogLines{"▶ u2", "✅ done: /o/v.zip"};
    s.ZipPath = "/o/v.zip";
    s.ZipName = "v.zip";
    s.OutputDir = "/o";
    EXPECT_EQ(doc(s),
              "{\"running\":true,\"done\":false,\"error\":\"e\",\"items\":["
              "{\"url\":\"https://a/?x=1\\u0026y=2\",\"status\":\"downloading\",\"progress\":45.3,\"file\":\"\",\"error\":\"\","
              "\"speed\":3355443.2,\"size\":47185920,\"eta\":12},"
              "{\"url\":\"u2\",\"status\":\"done\",\"progress\":100,\"file\":\"/t/f.mp4\",\"error\":\"\","
              "\"speed\":0,\"size\":1048576,\"eta\":0}],"
              "\"log\":[\"▶ u2\",\"✅ done: /o/v.zip\"],\"zipPath\":\"/o/v.zip\",\"zipName\":\"v.zip\",\"outputDir\":\"/o\"}");
}

TEST(StatusDocument, AnItemOfUnknownSpeedSizeAndTimeLeft) {
    JobSnapshot s;
    // The ninth initializer does not appear in the document, which ends at eta; an eta of -1 is
    // printed as it is.
    s.Items = std::vector<Item>{Item{"u", "queued", 0, "", "", 0, 0, -1, ""}};
    EXPECT_NE(doc(s).find(R"("items":[{"url":"u","status":"queued","progress":0,"file":"","error":"","speed":0,"size":0,"eta":-1}])"),
              std::string::npos)
        << doc(s);
}

TEST(StatusDocument, EmptyListsAreArrays) {
    JobSnapshot s;
    // emplace() makes each list present but empty, which must print as [] rather than null.
    s.Items.emplace();
    s.Log.emplace();
    EXPECT_NE(doc(s).find(R"("items":[],"log":[])"), std::string::npos);
}

TEST(StatusDocument, StringEscapes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "\"plain text\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"<b>&", "\"\\u003cb\\u003e\\u0026\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
        {"vidéo 🎬 ✖", "\"vidéo 🎬 ✖\""},
        {"a\xff" "b", "\"a\\ufffdb\""},
        {"\xc3", "\"\\ufffd\""},                    // truncated sequence
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},          // overlong
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
        // plain runs are copied eight bytes at a time: escapes at and across word edges
        {"abcdefg&", "\"abcdefg\\u0026\""},
        {"abcdefgh<ijklmno>", "\"abcdefgh\\u003cijklmno\\u003e\""},
        {"01234567\x1f" "9abcdefgh", "\"01234567\\u001f9abcdefgh\""},
        {"abcdefghi\"jklmnopq\\rstuvwxyz", "\"abcdefghi\\\"jklmnopq\\\\rstuvwxyz\""},
        {"abcdefghvidéo12345678", "\"abcdefghvidéo12345678\""},
        {"abcdefgh\xff" "abcdefgh", "\"abcdefgh\\ufffdabcdefgh\""},
    };
    for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out) << c.in;
}

// Integers print without a decimal point and fractions use the shortest digits that round-trip.
// Plain notation holds from 1e-6 up to just below 1e21, and outside that range an exponent is
// used, with + for large values.
TEST(StatusDocument, NumberForms) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {100, "100"},
        {45.3, "45.3"},
        {45.26, "45.26"},
        {-3, "-3"},
        {0.1, "0.1"},
        {1e-6, "0.000001"},
        {1.5e-6, "0.0000015"},
        {1e-7, "1e-7"},
        {-1e-7, "-1e-7"},
        {1.2345678901234568e20, "123456789012345680000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {99.99999999999999, "99.99999999999999"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.in), c.out) << c.in;
}

TEST(StatusDocument, NonFiniteProgressFailsTheDocument) {
    JobSnapshot s;
    s.Items = std::vector<Item>{{"u", "downloading", std::numeric_limits<double>::infinity(), "", "", 0, 0, -1}};
    // One infinite progress value makes the whole document absent, not just that field.
    EXPECT_FALSE(statusDocument(s).has_value());
}

TEST(JobStateOps, LogKeepsTheNewest400Lines) {
    for (int calls : {399, 400, 401}) {
        JobState state;
        auto claim = state.tryClaim();
        for (int i = 1; i <= calls; ++i) claim->addLog("line " + std::to_string(i));
        const JobSnapshot s = state.snapshot();
        ASSERT_TRUE(s.Log.has_value());
        const size_t expected = std::min(calls, 400);
        EXPECT_EQ(s.Log->size(), expected);
        EXPECT_EQ(s.Log->front(), calls == 401 ? "line 2" : "line 1");
        EXPECT_EQ(s.Log->back(), "line " + std::to_string(calls));
    }
}

// Across 2000 lines of mixed escaping needs and lengths, the document's log must match the
// snapshot's lines escaped one by one, including after the cap starts dropping lines.
TEST(JobStateOps, DocumentLogFollowsTheLinesThroughTheCap) {
    JobState state;
    auto claim = state.tryClaim();
    const std::string kinds[] = {"plain", "<a&b>", "quote \" and \\", "tab\tline", "\xff bad", "✅ done", ""};
    for (int i = 1; i <= 2000; ++i) {
        {
            // Only addLog runs in the silenced scope, so the EXPECT output below still prints.
            SilencedStdout quiet;  // not the failure messages
            // Seven kinds, among them an invalid byte and the empty string, padded with 0 to 108
            // x's (i % 13 times 9) so lengths vary.
            claim->addLog(kinds[i % 7] + std::string(static_cast<size_t>(i % 13) * 9, 'x') + std::to_string(i));
        }
        const JobSnapshot s = state.snapshot();
        std::string expected = ",\"log\":[";
        for (size_t k = 0; k < s.Log->size(); ++k) {
            if (k > 0) expected += ',';
            appendJsonString(expected, (*s.Log)[k]);
        }
        // Closing the pattern with the zipPath key forces the match to cover the whole log array,
        // not a prefix of it.
        expected += "],\"zipPath\":";
        EXPECT_NE(state.statusDocument()->find(expected), std::string::npos) << "after " << i << " lines";
    }
}

TEST(JobStateOps, SetItemIgnoresIndexesOutOfRange) {
    JobState state;
    auto claim = state.tryClaim();
    // Before begin there is no item list; the callback must not run, and no list may be created.
    claim->setItem(0, [](Item& it) { it.Progress = 1; });  // absent list
    EXPECT_FALSE(state.snapshot().Items.has_value());
    startRequest two;
    two.URLs = {"a", "b"};
    claim->begin(two);
    // -1, one past the end, and 2^40 must all be ignored; only index 1 below takes effect.
    for (int64_t idx : {int64_t{-1}, int64_t{2}, int64_t{1} << 40}) claim->setItem(idx, [](Item& it) { it.Progress = 7; });
    EXPECT_EQ((*state.snapshot().Items)[0].Progress, 0);
    EXPECT_EQ((*state.snapshot().Items)[1].Progress, 0);
    claim->setItem(1, [](Item& it) { it.Progress = 7; });
    EXPECT_EQ((*state.snapshot().Items)[1].Progress, 7);
}

TEST(JobStateOps, DocumentIsAConsistentSnapshot) {
    JobState state;
    auto claim = state.tryClaim();
    startRequest three;
    three.URLs = {"a", "b", "c"};
    claim->begin(three);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i) {
            // Two fields changed together must never be seen half-applied.
            claim->setItem(i % 3, [i](Item& it) {
                it.Progress = i;
                it.File = std::to_string(i);
            });
        }
    });
    for (int n = 0; n < 2000; ++n) {
        const std::string text = *state.statusDocument();
        const auto j = nlohmann::json::parse(text);
        for (const auto& item : j["items"]) {
            const double p = item["progress"].get<double>();
            const std::string f = item["file"].get<std::string>();
            // A progress of 0 means the writer has not reached that item yet, so its file must
            // still be empty.
            if (p == 0) EXPECT_EQ(f, "");
            else EXPECT_EQ(f, std::to_string(static_cast<long long>(p)));
        }
    }
    stop = true;
    writer.join();
}

TEST(JobStateOps, OneClaimAtATimeAndItsEndClearsRunning) {
    JobState state;
    auto first = state.tryClaim();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(state.snapshot().Running);
    EXPECT_FALSE(state.tryClaim().has_value());
    {
        // Moving the claim must not clear Running; only the end of the live claim at the close of
        // this block does, as checked below.
        JobClaim moved = std::move(*first);  // the moved-from claim must not clear Running
        first.reset();
        EXPECT_TRUE(state.snapshot().Running);
        EXPECT_FALSE(state.tryClaim().has_value());
    }
    EXPECT_FALSE(state.snapshot().Running);
    EXPECT_TRUE(state.tryClaim().has_value());
}
