#include <gtest/gtest.h>

#include "web/chunked_body.h"

using namespace quorvel;

namespace {

struct Outcome {
    ChunkedStatus status;
    std::string body;
    size_t left;  // input bytes not used
};

// Feeds the input in pieces of the given size, keeping what wasn't used in
// front of the next piece, as the server's buffer does.
Outcome decode(const std::string& input, size_t piece, uint64_t limit = 1 << 20) {
    ChunkedReader reader;
    std::string body, pending;
    size_t fed = 0;
    for (;;) {
        const size_t take = std::min(piece, input.size() - fed);
        pending += input.substr(fed, take);
        fed += take;
        size_t used = 0;
        const auto status = readChunked(reader, pending, used, body, limit);
        pending.erase(0, used);
        if (status != ChunkedStatus::NeedMore || fed == input.size()) return {status, body, pending.size() + input.size() - fed};
    }
}

}  // namespace

TEST(ChunkedBody, FramingIsReadStrictly) {
    using S = ChunkedStatus;
    const struct {
        std::string input;
        S status;
        std::string body;
        size_t left;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", S::Done, "hello", 0},
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nGET / HTTP/1.1\r\n", S::Done, "hello world", 16},
        {"A;name=value\r\n0123456789\r\n0\r\n\r\n", S::Done, "0123456789", 0},
        {"a \t;ext\r\n0123456789\r\n0\r\n\r\n", S::Done, "0123456789", 0},
        {"0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", S::Done, "", 0},
        {"000\r\n\r\n", S::Done, "", 0},
        // Bare line feeds, wherever they end a framing line.
        {"5\nhello\n0\n\n", S::Malformed, "", 0},
        {"5\r\nhello\n0\r\n\r\n", S::Malformed, "hello", 0},
        {"5\r\nhello\r\n0\n\n", S::Malformed, "hello", 0},
        {"5\r\nhello\r\n0\r\nX: 1\n\r\n", S::Malformed, "hello", 0},
        {"0\r\n\n", S::Malformed, "", 0},
        // A carriage return that isn't followed by a line feed.
        {"5\rhello\r\n0\r\n\r\n", S::Malformed, "", 0},
        {"5\r\nhello\rx0\r\n\r\n", S::Malformed, "hello", 0},
        // Sizes that aren't one.
        {"\r\nhello\r\n0\r\n\r\n", S::Malformed, "", 0},
        {"x5\r\nhello\r\n0\r\n\r\n", S::Malformed, "", 0},
        {"5x\r\nhello\r\n0\r\n\r\n", S::Malformed, "", 0},
        {"-5\r\nhello\r\n0\r\n\r\n", S::Malformed, "", 0},
        {"1000000000000000\r\n", S::Malformed, "", 0},
        // A chunk longer than its size says.
        {"3\r\nhello\r\n0\r\n\r\n", S::Malformed, "hel", 0},
        {"5\r\nhel", S::NeedMore, "hel", 0},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{3}, c.input.size()}) {
            SCOPED_TRACE(testing::PrintToString(c.input) + " in pieces of " + std::to_string(piece));
            const auto got = decode(c.input, piece);
            EXPECT_EQ(got.status, c.status);
            EXPECT_EQ(got.body, c.body);
            if (c.status == S::Done) {
                EXPECT_EQ(got.left, c.left);
            }
        }
    }
}

TEST(ChunkedBody, LimitsHold) {
    EXPECT_EQ(decode("5\r\nhello\r\n0\r\n\r\n", 64, 5).status, ChunkedStatus::Done);
    EXPECT_EQ(decode("5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", 64, 5).status, ChunkedStatus::TooLarge);
    // The declared size alone is enough to refuse; nothing of the chunk is read.
    EXPECT_EQ(decode("FFFFFFFFFFFFFFF\r\n", 64, 5).status, ChunkedStatus::TooLarge);
    // A framing line that never ends, and trailers without end, are refused, not buffered for ever.
    EXPECT_EQ(decode("5;" + std::string(8192, 'x'), 512).status, ChunkedStatus::Malformed);
    std::string trailers = "0\r\n";
    while (trailers.size() < 70 * 1024) trailers += "X-Filler: " + std::string(1000, 'y') + "\r\n";
    EXPECT_EQ(decode(trailers, 4096).status, ChunkedStatus::Malformed);
}
