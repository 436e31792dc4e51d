/*
 * Tests parseRangeHeader with a table of headers and file sizes. Each row gives the expected
 * verdict and the ranges as first byte and length, so clamping, dropping and rejecting rules are
 * all pinned in one place.
 */
#include <gtest/gtest.h>

#include "web/byte_ranges.h"

namespace quorvel {
namespace {

// Short names keep the rows to one line each; None stands for an unsatisfiable set.
constexpr auto Ignore = RangeVerdict::Ignore;
constexpr auto None = RangeVerdict::Unsatisfiable;
constexpr auto Ok = RangeVerdict::Satisfiable;

TEST(ByteRanges, Table) {
    // The rows show that ranges keep their given order and are not merged, even when they overlap
    // ("50-59,0-9,55-"). They also show that a size of 0 leaves every range unsatisfiable, and
    // that a suffix such as -10 on size 100 gives {90, 10}.
    const struct {
        const char* header;
        uint64_t size;
        RangeVerdict verdict;
        std::vector<ByteRange> ranges;  // {first, length}
    } cases[] = {
        // the three forms
        {"bytes=0-9", 100, Ok, {{0, 10}}},
        {"bytes=90-", 100, Ok, {{90, 10}}},
        {"bytes=-10", 100, Ok, {{90, 10}}},
        {"bytes=0-0", 100, Ok, {{0, 1}}},
        {"bytes=99-99", 100, Ok, {{99, 1}}},
        // ends clamped to the size
        {"bytes=95-1000", 100, Ok, {{95, 5}}},
        {"bytes=-1000", 100, Ok, {{0, 100}}},
        {"bytes=0-99999999999999999999999", 100, Ok, {{0, 100}}},
        // lists, blanks, empty elements, unit case
        {"bytes=0-9,20-29", 100, Ok, {{0, 10}, {20, 10}}},
        {"bytes= 0-9 ,\t20-29 ", 100, Ok, {{0, 10}, {20, 10}}},
        {"bytes=0 - 9", 100, Ok, {{0, 10}}},
        {"  bytes=0-9", 100, Ok, {{0, 10}}},
        {"bytes=0-9,", 100, Ok, {{0, 10}}},
        {"bytes=,0-9,,", 100, Ok, {{0, 10}}},
        {"Bytes=0-9", 100, Ok, {{0, 10}}},
        {"bytes=50-59,0-9,55-", 100, Ok, {{50, 10}, {0, 10}, {55, 45}}},
        // ranges past the end are dropped; none left is unsatisfiable
        {"bytes=0-9,100-200", 100, Ok, {{0, 10}}},
        {"bytes=100-", 100, None, {}},
        {"bytes=100-200,300-", 100, None, {}},
        {"bytes=-0", 100, None, {}},
        {"bytes=99999999999999999999999-", 100, None, {}},
        {"bytes=0-", 0, None, {}},
        {"bytes=-5", 0, None, {}},
        // malformed or foreign: ignored
        {"", 100, Ignore, {}},
        {"bytes", 100, Ignore, {}},
        {"bytes=", 100, Ignore, {}},
        {"bytes=,", 100, Ignore, {}},
        {"bytes=-", 100, Ignore, {}},
        {"bytes=9-0", 100, Ignore, {}},
        {"bytes=0-9,9-0", 100, Ignore, {}},
        {"bytes=a-9", 100, Ignore, {}},
        {"bytes=0-9x", 100, Ignore, {}},
        {"bytes=0x-9", 100, Ignore, {}},
        {"bytes=+0-9", 100, Ignore, {}},
        {"bytes=--9", 100, Ignore, {}},
        {"bytes=0-9-", 100, Ignore, {}},
        {"bytes=0 1-9", 100, Ignore, {}},
        {"bytes=5", 100, Ignore, {}},
        {"bytes=0-9;20-29", 100, Ignore, {}},
        {"items=0-9", 100, Ignore, {}},
        {"bytes =0-9", 100, Ignore, {}},
        {"0-9", 100, Ignore, {}},
        // a malformed element spoils the set even when an earlier one was fine
        {"bytes=0-9,x", 100, Ignore, {}},
        {"bytes=200-,x", 100, Ignore, {}},
    };
    // Both the verdict and the ranges are compared for every row, so an Ignore that still returned
    // ranges would fail. The quotes in the message make an empty header visible.
    for (const auto& c : cases) {
        const RangeRequest got = parseRangeHeader(c.header, c.size);
        EXPECT_EQ(got.verdict, c.verdict) << '"' << c.header << '"';
        EXPECT_EQ(got.ranges, c.ranges) << '"' << c.header << '"';
    }
}

}  // namespace
}  // namespace quorvel
