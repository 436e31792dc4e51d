// One link's progress over yt-dlp's lines, as recorded from real runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ytdlp_progress.h"

namespace quorvel {
namespace {

// Lays the fields out in the order the progress template prints them. The default bytes fill
// downloaded, total, estimate, speed and eta with yt-dlp's "NA".
std::string progress(const std::string& percent, const std::string& status, int entry, int entries,
                     const std::string& format, const std::string& bytes = "NA|NA|NA|NA|NA") {
    return "PROGRESS:" + percent + "|" + status + "|" + std::to_string(entry) + "|" + std::to_string(entries) + "|" + bytes +
           "|" + format;
}

// Feeds the lines in order; each output value is the link's percentage after a progress line.
std::vector<double> account(const std::vector<std::string>& lines) {
    // Entry lines go to entryLine, and every other line is treated as a progress line, so each
    // non-entry line adds exactly one value.
    ProgressAccount a;
    std::vector<double> values;
    for (const auto& line : lines) {
        if (isEntryLine(line)) a.entryLine(line);
        else values.push_back(a.progressLine(line).percent);
    }
    return values;
}

// Worked values: for format "1+2", each part is half the link. Part 1 at 70.4% gives 35.2, and
// part 2 at 89.1% gives 50 + 44.55 = 94.55. A lower later estimate (2.0% after 50.0%) leaves the
// value at 25. In a playlist of three, entry 3 at 30% gives (200 + 30) / 3. A bare "120%" is
// capped at 100.
TEST(ProgressAccount, RisesOnceFromZeroToHundredPerLink) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"two-part merge, each part with a shrinking first estimate",
         {"ENTRY:0:0:1+2", progress(" 50.0%", "downloading", 0, 0, "1"), progress("  2.0%", "downloading", 0, 0, "1"),
          progress(" 70.4%", "downloading", 0, 0, "1"), progress("100.0%", "finished", 0, 0, "1"),
          progress(" 50.0%", "downloading", 0, 0, "2"), progress("  9.9%", "downloading", 0, 0, "2"),
          progress(" 89.1%", "downloading", 0, 0, "2"), progress("100.0%", "finished", 0, 0, "2")},
         {25, 25, 35.2, 50, 75, 75, 94.55, 100}},
        {"fragments whose total estimate grows",
         {"ENTRY:0:0:137", progress(" 10.0%", "downloading", 0, 0, "137"), progress(" 30.0%", "downloading", 0, 0, "137"),
          progress(" 20.0%", "downloading", 0, 0, "137"), progress(" 60.0%", "downloading", 0, 0, "137")},
         {10, 30, 30, 60}},
        {"three-entry playlist",
         {"ENTRY:1:3:18", progress(" 50.0%", "downloading", 1, 3, "18"), progress("100.0%", "finished", 1, 3, "18"),
          "ENTRY:2:3:18", progress("  0.0%", "downloading", 2, 3, "18"), progress("100.0%", "finished", 2, 3, "18"),
          "ENTRY:3:3:18", progress(" 30.0%", "downloading", 3, 3, "18"), progress("100.0%", "finished", 3, 3, "18")},
         {50.0 / 3, 100.0 / 3, 100.0 / 3, 200.0 / 3, 230.0 / 3, 100}},
        {"an entry's progress read before its entry line",
         {"ENTRY:1:2:18", progress("100.0%", "finished", 1, 2, "18"), progress(" 50.0%", "downloading", 2, 2, "18"),
          "ENTRY:2:2:18", progress("100.0%", "finished", 2, 2, "18")},
         {50, 75, 100}},
        {"unknown size shows 0.0% until finished",
         {"ENTRY:0:0:0", progress("  0.0%", "downloading", 0, 0, "0"), progress("  0.0%", "downloading", 0, 0, "0"),
          progress("100.0%", "finished", 0, 0, "0")},
         {0, 0, 100}},
        {"the bare percentage of older templates", {"PROGRESS: 25%", "PROGRESS: N/A%", "PROGRESS: 75%", "PROGRESS:120%"},
         {25, 25, 75, 100}},
    };
    // SCOPED_TRACE tags every failure with the row's name, and the size check keeps the index loop
    // in range.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto values = account(c.lines);
        ASSERT_EQ(values.size(), c.values.size());
        // A tolerance is used because values such as 50/3 and 94.55 come from arithmetic, not from
        // parsed text.
        for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.values[i], 1e-9) << "line " << i;
    }
}

// "NA" is expected to give 0 for numbers and -1 for eta. When the total is 0, the estimate is
// expected to stand in for it.
TEST(ProgressLine, FieldsAfterThePercentage) {
    const auto p = parseProgressLine("PROGRESS: 42.5%|downloading|2|7|1048576|2097152|0|3355443.2|12|137+140");
    EXPECT_EQ(p.percent, 42.5);
    EXPECT_EQ(p.entry, 2);
    EXPECT_EQ(p.entries, 7);
    EXPECT_EQ(p.downloaded, 1048576);
    EXPECT_EQ(p.total, 2097152);
    EXPECT_EQ(p.speed, 3355443.2);
    EXPECT_EQ(p.eta, 12);
    EXPECT_EQ(p.formatId, "137+140");
    // Only an estimate of the size: it stands in for the total.
    EXPECT_EQ(parseProgressLine("PROGRESS: 5%|downloading|0|0|10|0|2000.5|0|-1|1").total, 2000.5);
    // A line with only the percentage leaves the other fields at their defaults: entry 0, eta -1
    // and an empty format.
    const auto bare = parseProgressLine("PROGRESS: 42.5%");
    EXPECT_EQ(bare.percent, 42.5);
    EXPECT_EQ(bare.entry, 0);
    EXPECT_EQ(bare.eta, -1);
    EXPECT_EQ(bare.formatId, "");
    // yt-dlp writes "NA" for a field it lacks.
    const auto lacking = parseProgressLine("PROGRESS:N/A%|downloading|NA|NA|NA|NA|NA|NA|NA|NA");
    EXPECT_EQ(lacking.entry, 0);
    EXPECT_EQ(lacking.total, 0);
    EXPECT_EQ(lacking.speed, 0);
    EXPECT_EQ(lacking.eta, -1);
}

// Part 137 reports a total of 1000, and part 140 reports only an estimate of 200, so the size is
// 1200. Once part 140 reports, part 137 counts as done, which gives 50 + 10 / 2 = 55.
TEST(ProgressAccount, SizeAddsUpTheParts) {
    ProgressAccount a;
    a.entryLine("ENTRY:0:0:137+140");
    auto p = a.progressLine(progress(" 50.0%", "downloading", 0, 0, "137", "500|1000|0|250.5|2"));
    EXPECT_EQ(p.size, 1000);
    EXPECT_EQ(p.speed, 250.5);
    EXPECT_EQ(p.eta, 2);
    p = a.progressLine(progress(" 10.0%", "downloading", 0, 0, "140", "20|0|200|100|2"));
    EXPECT_EQ(p.size, 1200);
    EXPECT_NEAR(p.percent, 55, 1e-9);
}

// Lines as yt-dlp prints them while it fetches several fragments at once: each
// thread reports its own fragment's speed, and the total estimate swings with
// whichever fragment reported last.
TEST(ProgressAccount, FragmentsSideBySideShowTheLinksWholeSpeedAndEndAtTheFileSize) {
    // The expected speeds match the bytes since the first line divided by the time since it. For
    // example, at 3000 ms: (3,000,000 − 100,000) / 3 s ≈ 966,667. Before a full second has passed,
    // the line's own speed is used instead. The size follows each line's estimate.
    ProgressAccount a;
    const auto t0 = ProgressAccount::Clock::time_point{};
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    a.entryLine("ENTRY:0:0:hls-720");
    const struct {
        int ms;
        const char* fields;  // downloaded|total|estimate|speed|eta
        double percent, size, speed;
    } lines[] = {
        {0, "100000|0|3000000|250000|10", 3.3, 3000000, 250000},
        {500, "1000000|0|9000000|250000|8", 11.1, 9000000, 250000},
        // Four fragments at 250 kB/s each: the link gets 1 MB/s.
        {1000, "1100000|0|2800000|250000|2", 39.3, 2800000, 1000000},
        {2000, "2100000|0|3100000|250000|1", 67.7, 3100000, 1000000},
        {2500, "2600000|0|3300000|250000|1", 60.6, 3300000, 1000000},
        {3000, "3000000|3000000|0|250000|0", 100, 3000000, 966667},
    };
    double last = 0;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.ms);
        // Only the last row, at 100.0%, is marked finished.
        const std::string status = l.percent == 100 ? "finished" : "downloading";
        char pct[16];
        // Pads the percentage the way yt-dlp pads it, for example " 39.3%".
        std::snprintf(pct, sizeof pct, "%5.1f%%", l.percent);
        const auto p = a.progressLine(progress(pct, status, 0, 0, "hls-720", l.fields), at(l.ms));
        // The percentage must never fall, even when the estimate grows and the line's own
        // percentage drops from 67.7 to 60.6.
        EXPECT_GE(p.percent, last);
        last = p.percent;
        EXPECT_EQ(p.size, l.size);
        EXPECT_NEAR(p.speed, l.speed, 1);
    }
    EXPECT_EQ(last, 100);
}

// The size follows the latest estimate, and a line of "NA" keeps the previous size. When the bytes
// downloaded (10,450,000) pass the estimate (10,400,000), the downloaded count becomes the size.
TEST(ProgressAccount, SizeFollowsTheLatestEstimateOfAFragmentedPart) {
    // Estimates as an HLS or DASH download swings them within its fragments,
    // then the exact total when it ends; a line without sizes keeps the last.
    struct Step {
        const char* bytes;  // downloaded|total|estimate|speed|eta
        double size;
    };
    const Step steps[] = {
        {"100|0|28800000|0|-1", 28'800'000}, {"2000000|0|9000000|0|-1", 9'000'000},
        {"3000000|0|12500000|0|-1", 12'500'000}, {"NA|NA|NA|NA|NA", 12'500'000},
        {"10450000|0|10400000|0|-1", 10'450'000}, {"10450000|10450000|0|0|-1", 10'450'000},
    };
    ProgressAccount a;
    a.entryLine("ENTRY:0:0:hls-1");
    for (const auto& s : steps) EXPECT_EQ(a.progressLine(progress(" 5.0%", "downloading", 0, 0, "hls-1", s.bytes)).size, s.size) << s.bytes;
}

}  // namespace
}  // namespace quorvel
