/*
 * Test programs record every outcome through check or checkEq. Both add to the shared checks
 * counter, and on a false or unequal result they add to failures and print a FAIL line that is
 * flushed at once. checkEq also prints both strings through printable. finish must run last: it
 * prints the totals and returns 0 only when nothing failed, else 1.
 */
#pragma once
// A small check recorder for the Windows test programs (GoogleTest has no
// mingw build in Debian). Failures are printed; the exit code counts them.
#include <cstdio>
#include <string>
#include <string_view>

namespace wintest {

inline int failures = 0;
inline int checks = 0;

// Quotes a string so hidden bytes show in a FAIL line. A quote or backslash gets a backslash
// before it, and bytes below 0x20 become \xNN, so a newline prints as \x0a. Bytes from 0x80 up
// pass through unchanged, so UTF-8 text stays readable.
inline std::string printable(std::string_view s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline void check(bool ok, std::string_view what) {
    ++checks;
    if (ok) return;
    ++failures;
    std::printf("FAIL %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stdout);
}

inline void checkEq(std::string_view got, std::string_view want, std::string_view what) {
    ++checks;
    if (got == want) return;
    ++failures;
    std::printf("FAIL %.*s\n  got:  %s\n  want: %s\n", static_cast<int>(what.size()), what.data(),
                printable(got).c_str(), printable(want).c_str());
    std::fflush(stdout);
}

inline int finish(const char* program) {
    std::printf("%s: %d checks, %d failed\n", program, checks, failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

}  // namespace wintest
