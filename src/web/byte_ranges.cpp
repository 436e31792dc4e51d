/*
 * Turns a Range header into the byte ranges that overlap a file of the given size. The "bytes="
 * set is split at commas, and each element is parsed into a RangeItem. overlap clamps each item to
 * the file, and an item wholly outside the file is dropped. A single malformed element makes the
 * whole header Ignore, so the file is served whole.
 */
#include "web/byte_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "web/http.h"

namespace quorvel {

namespace {

[[nodiscard]] constexpr bool isOws(char c) { return c == ' ' || c == '\t'; }

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
    while (!s.empty() && isOws(s.back())) s.remove_suffix(1);
    return s;
}

// Digits only; a value too large for 64 bits saturates, which clamps or misses like any huge number.
std::optional<uint64_t> parseDigits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<uint64_t>(c - '0');
        // Once another digit would pass the maximum, v stays at the maximum:
        // "99999999999999999999" gives 2^64-1, which clamps like any end past the file.
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    }
    return v;
}

struct RangeItem {
    std::optional<uint64_t> first;  // absent for a suffix range
    std::optional<uint64_t> last;   // absent for "a-"; the suffix length for "-n"
};

// Accepts "500-999", "500-" and "-500", with optional whitespace around either number. A lone "-"
// is refused, and so is "9-5", whose end lies before its start.
std::optional<RangeItem> parseRangeItem(std::string_view element) {
    const size_t dash = element.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view left = trimOws(element.substr(0, dash));
    const std::string_view right = trimOws(element.substr(dash + 1));
    RangeItem command;
    if (!left.empty()) {
        command.first = parseDigits(left);
        if (!command.first) return std::nullopt;
    }
    if (!right.empty()) {
        command.last = parseDigits(right);
        if (!command.last) return std::nullopt;
    }
    if (!command.first && !command.last) return std::nullopt;
    if (command.first && command.last && *command.last < *command.first) return std::nullopt;
    return command;
}

// For a file of 1000 bytes, "-500" gives first 500 and length 500, "-5000" gives the whole file,
// "-0" gives nothing. "900-2000" is clamped to first 900 and length 100, and "1000-" lies outside
// the file.
std::optional<ByteRange> overlap(const RangeItem& command, uint64_t size) {
    if (!command.first) {
        const uint64_t n = std::min(*command.last, size);
        if (n == 0) return std::nullopt;
        return ByteRange{size - n, n};
    }
    if (*command.first >= size) return std::nullopt;
    const uint64_t last = command.last ? std::min(*command.last, size - 1) : size - 1;
    return ByteRange{*command.first, last - *command.first + 1};
}

}  // namespace

RangeRequest parseRangeHeader(std::string_view header, uint64_t size) {
    header = trimOws(header);
    const size_t eq = header.find('=');
    // The unit is compared without case. A header without "=" or with another unit gives Ignore
    // with no ranges.
    if (eq == std::string_view::npos || !equalsIgnoreCase(header.substr(0, eq), "bytes")) return {};
    std::string_view set = header.substr(eq + 1);

    RangeRequest out;
    bool anyItem = false;
    while (true) {
        const size_t comma = set.find(',');
        const std::string_view element = trimOws(set.substr(0, comma));
        // Empty list elements are allowed and skipped.
        if (!element.empty()) {
            const auto command = parseRangeItem(element);
            // Any bad element discards ranges already gathered and ignores the header.
            if (!command) return {};
            anyItem = true;
            if (const auto range = overlap(*command, size)) out.ranges.push_back(*range);
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    // "bytes=" or "bytes= , ," holds no element and is ignored, not unsatisfiable.
    if (!anyItem) return {};
    // Ranges stay in the order given; overlapping or repeated ones are neither merged nor removed.
    out.verdict = out.ranges.empty() ? RangeVerdict::Unsatisfiable : RangeVerdict::Satisfiable;
    return out;
}

}  // namespace quorvel
