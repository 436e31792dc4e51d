/*
 * Writes and reads HTTP dates. formatHttpDate splits a time_t into UTC calendar fields with
 * std::chrono and writes the IMF-fixdate form. parseHttpDate tries the three accepted forms in
 * turn, then range-checks the fields and converts them to seconds since the epoch. A Scanner does
 * the reading; once a step fails, every later step does nothing, so each parser checks its result
 * only at the end.
 */
#include "web/http_date.h"

#include <array>
#include <charconv>
#include <chrono>

namespace quorvel {

namespace {

using namespace std::chrono;

// Indexed by weekday's c_encoding, where 0 is Sunday, so the list must start with Sun.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed by month minus one when writing; when reading, the matched position is the 0-based
// month.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void appendTwoDigits(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// A small cursor over the text; every step fails the whole parse on a mismatch.
struct Scanner {
    std::string_view rest;
    bool ok = true;

    void literal(std::string_view s) {
        // On a mismatch rest is left where it was and ok turns false, which every later step
        // checks first.
        if (ok && rest.substr(0, s.size()) == s) rest.remove_prefix(s.size());
        else ok = false;
    }
    // Exactly n digits.
    unsigned digits(size_t n) {
        unsigned v = 0;
        if (!ok || rest.size() < n) {
            ok = false;
            return 0;
        }
        for (size_t i = 0; i < n; ++i) {
            const char c = rest[i];
            if (c < '0' || c > '9') {
                ok = false;
                return 0;
            }
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        rest.remove_prefix(n);
        return v;
    }
    template <size_t N>
    void oneOf(const std::array<std::string_view, N>& names, unsigned* index = nullptr) {
        if (!ok) return;
        for (size_t i = 0; i < N; ++i) {
            // The first name in array order that prefixes the rest is taken.
            if (rest.substr(0, names[i].size()) == names[i]) {
                rest.remove_prefix(names[i].size());
                if (index) *index = static_cast<unsigned>(i);
                return;
            }
        }
        ok = false;
    }
};

struct Fields {
    int year = 0;
    unsigned month = 0;  // 0-based
    unsigned day = 0, hour = 0, minute = 0, second = 0;
};

void timeOfDay(Scanner& s, Fields& f) {
    f.hour = s.digits(2);
    s.literal(":");
    f.minute = s.digits(2);
    s.literal(":");
    f.second = s.digits(2);
}

// Sun, 06 Nov 1994 08:49:37 GMT
bool parseImfFixdate(std::string_view text, Fields& f) {
    Scanner s{text};
    s.oneOf(kDays);
    s.literal(", ");
    f.day = s.digits(2);
    s.literal(" ");
    s.oneOf(kMonths, &f.month);
    s.literal(" ");
    // Exactly four digits, so a year written with fewer or more digits fails this form.
    f.year = static_cast<int>(s.digits(4));
    s.literal(" ");
    timeOfDay(s, f);
    s.literal(" GMT");
    return s.ok && s.rest.empty();
}

// Sunday, 06-Nov-94 08:49:37 GMT
bool parseRfc850(std::string_view text, Fields& f) {
    Scanner s{text};
    s.oneOf(kLongDays);
    s.literal(", ");
    f.day = s.digits(2);
    s.literal("-");
    s.oneOf(kMonths, &f.month);
    s.literal("-");
    const unsigned yy = s.digits(2);
    // Two-digit years: modification times are never before 1970.
    f.year = static_cast<int>(yy < 70 ? 2000 + yy : 1900 + yy);
    s.literal(" ");
    timeOfDay(s, f);
    s.literal(" GMT");
    return s.ok && s.rest.empty();
}

// Sun Nov  6 08:49:37 1994
bool parseAsctime(std::string_view text, Fields& f) {
    Scanner s{text};
    s.oneOf(kDays);
    s.literal(" ");
    s.oneOf(kMonths, &f.month);
    s.literal(" ");
    // asctime pads a one-digit day with a space, as in "Nov  6". A second space marks that case
    // and one digit is read; "Nov 16" takes two.
    if (s.ok && !s.rest.empty() && s.rest.front() == ' ') {
        s.literal(" ");
        f.day = s.digits(1);
    } else {
        f.day = s.digits(2);
    }
    s.literal(" ");
    timeOfDay(s, f);
    s.literal(" ");
    f.year = static_cast<int>(s.digits(4));
    return s.ok && s.rest.empty();
}

}  // namespace

std::string formatHttpDate(std::time_t t) {
    const sys_seconds at{seconds{t}};
    // floor, not truncation, keeps times before 1970 on the right day: t = -1 gives 1969-12-31
    // with 23:59:59 left over.
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    std::string out;
    // 29 is the length of the fixed form, as in "Sun, 06 Nov 1994 08:49:37 GMT".
    out.reserve(29);
    out += kDays[weekday{day}.c_encoding()];
    out += ", ";
    appendTwoDigits(out, static_cast<unsigned>(ymd.day()));
    out += ' ';
    out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
    out += ' ';
    char year[12];
    const auto end = std::to_chars(year, year + sizeof year, static_cast<int>(ymd.year())).ptr;
    // Years under 1000 are zero-padded to four digits, so year 33 is written "0033".
    for (auto n = end - year; n < 4; ++n) out += '0';
    out.append(year, end);
    out += ' ';
    appendTwoDigits(out, static_cast<unsigned>(hms.hours().count()));
    out += ':';
    appendTwoDigits(out, static_cast<unsigned>(hms.minutes().count()));
    out += ':';
    appendTwoDigits(out, static_cast<unsigned>(hms.seconds().count()));
    out += " GMT";
    return out;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    // A parser that succeeds sets every field, so a failed earlier attempt leaves nothing behind.
    Fields f;
    // Each form is tried on the whole text. "Sunday, 06-Nov-94 ..." passes the fixdate's "Sun" but
    // fails at ", ", then matches RFC 850.
    if (!parseImfFixdate(text, f) && !parseRfc850(text, f) && !parseAsctime(text, f)) return std::nullopt;
    // The grammar allows a leap second; it counts as the last second of the minute.
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    const year_month_day ymd{year{f.year}, month{f.month + 1}, day{f.day}};
    // ok() turns away days the month lacks, such as 31 Feb, and day 0.
    if (!ymd.ok()) return std::nullopt;
    // Example: "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777.
    const auto at = sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second == 60 ? 59 : f.second};
    return static_cast<std::time_t>(at.time_since_epoch().count());
}

}  // namespace quorvel
