/*
 * Turns a playlist selection such as "3,1-2,5:9:2" into a sorted, duplicate-free list of entry
 * numbers written back as ranges. Pieces are separated by commas. Each piece is a single number,
 * "A-B", or "A:B" with an optional ":STEP". All numbers must be whole and at least 1. Any
 * malformed piece makes the whole selection invalid. Empty text stays empty.
 */
#include "tools/playlist_items.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel {

namespace {

// Beyond this many named entries the selection goes to yt-dlp as it came.
constexpr uint64_t kMaxExpanded = 100'000;

struct Piece {
    uint64_t first = 0, last = 0, step = 1;
};

std::optional<uint64_t> wholeNumber(std::string_view text) {
    // Eighteen digits fit in 64 bits with room for the counts below.
    if (text.empty() || text.size() > 18) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Zero is refused, which also keeps a step of 0 out of countOf's division and the expansion
    // loop.
    if (value < 1) return std::nullopt;
    return value;
}

std::optional<Piece> readPiece(std::string_view text) {
    Piece p;
    // A dash form takes no step; text such as "1-5:2" fails because "5:2" is not a number.
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        auto a = wholeNumber(text.substr(0, dash));
        auto b = wholeNumber(text.substr(dash + 1));
        if (!a || !b) return std::nullopt;
        p.first = *a;
        p.last = *b;
        return p;
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        auto n = wholeNumber(text);
        if (!n) return std::nullopt;
        p.first = p.last = *n;
        return p;
    }
    std::string_view rest = text.substr(colon + 1);
    const size_t second = rest.find(':');
    auto a = wholeNumber(text.substr(0, colon));
    auto b = wholeNumber(rest.substr(0, second));
    // The step defaults to 1 when the third part is absent. For example, "1:10:3" names 1, 4, 7
    // and 10.
    auto s = second == std::string_view::npos ? std::optional<uint64_t>(1) : wholeNumber(rest.substr(second + 1));
    if (!a || !b || !s) return std::nullopt;
    p.first = *a;
    p.last = *b;
    p.step = *s;
    return p;
}

// A reversed piece names nothing. For "1:10:3" the count is (10-1)/3+1 = 4.
uint64_t countOf(const Piece& p) { return p.last < p.first ? 0 : (p.last - p.first) / p.step + 1; }

}  // namespace

std::optional<std::string> playlistSelection(std::string_view text) {
    if (text.empty()) return std::string();
    std::vector<Piece> pieces;
    uint64_t named = 0;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        auto piece = readPiece(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece) return std::nullopt;
        pieces.push_back(*piece);
        // The running total is clamped just past the limit, so adding further pieces cannot
        // overflow it.
        named = std::min(named + countOf(*piece), kMaxExpanded + 1);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Too many to list, or none at all ("5-3"): yt-dlp reads it as it is.
    if (named > kMaxExpanded || named == 0) return std::string(text);
    std::vector<uint64_t> indices;
    indices.reserve(static_cast<size_t>(named));
    for (const Piece& p : pieces)
        for (uint64_t i = p.first; i <= p.last; i += p.step) indices.push_back(i);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    std::string out;
    for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(indices[i]);
        if (j > i) out += '-' + std::to_string(indices[j]);
        i = j + 1;
    }
    return out;
}

}  // namespace quorvel
