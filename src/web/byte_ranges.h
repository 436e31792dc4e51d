#pragma once
// The Range request header for the bytes unit.
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

struct ByteRange {
    uint64_t first = 0;
    uint64_t length = 0;  // never 0
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeVerdict {
    Ignore,         // malformed or another unit: serve the whole file
    Unsatisfiable,  // well-formed, but no range overlaps the file
    Satisfiable,    // ranges holds the overlapping ones, ends clamped to the size
};

struct RangeRequest {
    RangeVerdict verdict = RangeVerdict::Ignore;
    std::vector<ByteRange> ranges;
};

RangeRequest parseRangeHeader(std::string_view header, uint64_t size);

}  // namespace quorvel
