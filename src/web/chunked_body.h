#pragma once
// The chunked transfer coding of a request body, read strictly: every line of
// its framing ends in CR LF. A lenient reader waits for ever on a body framed
// with bare line feeds, and two readers that disagree on framing can be made
// to see different requests.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

enum class ChunkedStatus { NeedMore, Done, Malformed, TooLarge };

struct ChunkedReader {
    enum class Stage { SizeLine, Data, DataEnd, Trailer, Done } stage = Stage::SizeLine;
    uint64_t chunkLeft = 0;
    uint64_t trailerBytes = 0;
};

// Decodes what it can of input, appending the body's bytes to body (at most
// limit in all). consumed tells how much of input was used; an incomplete line
// is left for the next call, with more input after it.
ChunkedStatus readChunked(ChunkedReader& reader, std::string_view input, size_t& consumed, std::string& body,
                          uint64_t limit);

}  // namespace quorvel
