/*
 * Decodes a chunked body step by step as bytes arrive. readChunked moves the ChunkedReader through
 * its stages: a size line, that many data bytes, their CR LF, then back to a size line. A zero
 * size leads to trailer lines, and an empty line ends the body. The reader keeps its stage and
 * counts between calls, so the caller passes whatever input is left unconsumed together with any
 * new bytes. nextLine enforces CR LF endings and the line length, and parseSize reads the
 * hexadecimal size.
 */
#include "web/chunked_body.h"

#include <algorithm>

namespace quorvel {

namespace {

// No framing line (size and extensions) is longer; trailers together stay below the other.
constexpr size_t kMaxLine = 4096;
// Counted over all trailer lines together, each including its CR LF.
constexpr uint64_t kMaxTrailer = 64 * 1024;

[[nodiscard]] int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Line { Complete, Incomplete, Malformed };

// The next line of input without its CR LF. A line feed without a carriage
// return before it, or a carriage return inside the line, is malformed.
Line nextLine(std::string_view input, std::string_view& line, size_t& length) {
    const size_t lf = input.find('\n');
    // With no line feed yet, a carriage return that is not the last byte has something other than
    // LF after it, so the line is malformed. A carriage return in the last byte may still be
    // followed by LF. Input longer than kMaxLine without a line feed is refused instead of waited
    // for.
    if (lf == std::string_view::npos) {
        const size_t cr = input.find('\r');
        if (cr != std::string_view::npos && cr + 1 < input.size()) return Line::Malformed;
        return input.size() > kMaxLine ? Line::Malformed : Line::Incomplete;
    }
    // lf == 0 is a bare line feed at the start. The length limit applies to the line without its
    // CR LF.
    if (lf == 0 || input[lf - 1] != '\r' || lf - 1 > kMaxLine) return Line::Malformed;
    line = input.substr(0, lf - 1);
    if (line.find('\r') != std::string_view::npos) return Line::Malformed;
    // length includes the CR LF, so the caller skips past it.
    length = lf + 1;
    return Line::Complete;
}

// chunk-size [ BWS ";" chunk-ext ]: hexadecimal digits, then nothing or extensions (ignored).
bool parseSize(std::string_view line, uint64_t& size) {
    size_t i = 0;
    size = 0;
    for (; i < line.size() && hexValue(line[i]) >= 0; ++i) {
        // At most 15 hexadecimal digits are read, so the size stays below 16^15 = 2^60 and size *
        // 16 can't overflow.
        if (i == 15) return false;  // more than 2^60: no body of ours is that long
        size = size * 16 + static_cast<uint64_t>(hexValue(line[i]));
    }
    // A line such as ";ext" with no digits is refused.
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Whitespace may follow the digits, but only before a ";" or the end of the line.
    return i == line.size() || line[i] == ';';
}

}  // namespace

ChunkedStatus readChunked(ChunkedReader& r, std::string_view input, size_t& consumed, std::string& body,
                          uint64_t limit) {
    using Stage = ChunkedReader::Stage;
    // consumed counts from the start of this call's input, not of the whole body.
    consumed = 0;
    for (;;) {
        const std::string_view rest = input.substr(consumed);
        switch (r.stage) {
            case Stage::Done: return ChunkedStatus::Done;
            case Stage::SizeLine:
            case Stage::Trailer: {
                std::string_view line;
                size_t length = 0;
                switch (nextLine(rest, line, length)) {
                    case Line::Incomplete: return ChunkedStatus::NeedMore;
                    case Line::Malformed: return ChunkedStatus::Malformed;
                    case Line::Complete: break;
                }
                consumed += length;
                // Trailer fields are counted but not kept; only an empty line moves the reader on.
                if (r.stage == Stage::Trailer) {
                    r.trailerBytes += length;
                    if (r.trailerBytes > kMaxTrailer) return ChunkedStatus::Malformed;
                    if (line.empty()) r.stage = Stage::Done;
                    break;
                }
                uint64_t size = 0;
                if (!parseSize(line, size)) return ChunkedStatus::Malformed;
                // The room left is limit minus the body so far, never below 0. With a limit of 100
                // and a body of 90, a chunk of size 11 gives TooLarge before any of its bytes are
                // appended.
                if (size > limit - std::min<uint64_t>(limit, body.size())) return ChunkedStatus::TooLarge;
                r.chunkLeft = size;
                r.stage = size == 0 ? Stage::Trailer : Stage::Data;
                break;
            }
            case Stage::Data: {
                if (rest.empty()) return ChunkedStatus::NeedMore;
                // Appends whatever part of the chunk has arrived; chunkLeft carries the rest to
                // the next call.
                const size_t take = static_cast<size_t>(std::min<uint64_t>(r.chunkLeft, rest.size()));
                body.append(rest.substr(0, take));
                consumed += take;
                r.chunkLeft -= take;
                if (r.chunkLeft == 0) r.stage = Stage::DataEnd;
                break;
            }
            case Stage::DataEnd: {
                if (rest.empty()) return ChunkedStatus::NeedMore;
                // The bytes present are checked before waiting, so a wrong byte after the data is
                // refused at once, while a lone "\r" waits for more.
                if (rest[0] != '\r' || (rest.size() > 1 && rest[1] != '\n')) return ChunkedStatus::Malformed;
                if (rest.size() < 2) return ChunkedStatus::NeedMore;
                consumed += 2;
                r.stage = Stage::SizeLine;
                break;
            }
        }
    }
}

}  // namespace quorvel
