/*
 * Checks the conversion between time_t and HTTP date text. Formatting always gives the fixed "Sun,
 * 06 Nov 1994" form in GMT. Parsing accepts that form, the form with a full day name and a
 * two-digit year, and the asctime form, and it refuses any other spacing, case, zone or
 * out-of-range field. A round trip over a long span of instants ties the two directions together.
 */
#include <gtest/gtest.h>

#include "web/http_date.h"

namespace quorvel {
namespace {

constexpr std::time_t kSample = 784111777;  // 1994-11-06 08:49:37 UTC

// The cases cover the epoch, a leap day and the last second that the round-trip test reaches, each
// with a zero-padded day and a GMT suffix.
TEST(HttpDate, FormatsImfFixdate) {
    const struct {
        std::time_t at;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {kSample, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatHttpDate(c.at), c.text) << c.at;
}

// In the asctime form the day is padded with a space, not a zero, so a day of 16 needs no pad and
// reads as the sample plus ten days.
TEST(HttpDate, ParsesTheThreeForms) {
    const struct {
        const char* text;
        std::time_t at;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kSample},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kSample},
        {"Sun Nov  6 08:49:37 1994", kSample},
        {"Sun Nov 16 08:49:37 1994", kSample + 10 * 86400},
        {"Tuesday, 29-Feb-00 00:00:00 GMT", 951782400},  // two-digit years below 70 are 20xx
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Thu, 31 Dec 2099 23:59:59 GMT", 4102444799},
        {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228799},  // a leap second reads as the one before
        // The day name is not checked against the date.
        {"Mon, 06 Nov 1994 08:49:37 GMT", kSample},
    };
    for (const auto& c : cases) {
        const auto got = parseHttpDate(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.at) << c.text;
    }
}

// Each form must be written exactly: a short day name only with the four-digit year, a full name
// only with the dashed two-digit year, two-digit fields, no surrounding spaces, and days checked
// against their month, so the 1900 leap day is refused because 1900 is not a leap year.
TEST(HttpDate, RefusesAnythingElse) {
    const char* cases[] = {
        "",
        "garbage",
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Nov 1994 08:49:37 GMT ",
        " Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "sun, 06 nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 94 08:49:37 GMT",
        "Sun, 06 Nox 1994 08:49:37 GMT",
        "Sun 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:61 GMT",
        "Fri, 30 Feb 2001 00:00:00 GMT",
        "Thu, 29 Feb 1900 00:00:00 GMT",
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 06-Nov-94 08:49:37 GMT",
        "Sunday, 06 Nov 1994 08:49:37 GMT",
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sun Nov 6 08:49:37 1994",
        "Sun Nov  6 08:49:37 1994 GMT",
        "1994-11-06T08:49:37Z",
        "784111777",
    };
    for (const char* text : cases) EXPECT_FALSE(parseHttpDate(text).has_value()) << '"' << text << '"';
}

TEST(HttpDate, RoundTrips) {
    // A step of 37 days plus 3671 seconds moves both the date and the time of day, giving about
    // 1280 instants below the upper bound, with no assumptions about the step itself.
    for (std::time_t t = 0; t < 4102444800; t += 86400 * 37 + 3671) {
        const auto back = parseHttpDate(formatHttpDate(t));
        ASSERT_TRUE(back.has_value()) << t;
        ASSERT_EQ(*back, t);
    }
}

}  // namespace
}  // namespace quorvel
