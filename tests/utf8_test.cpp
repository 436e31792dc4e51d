// The one UTF-8 reader behind the status document's escapes and the archive's
// name flag: the edges of each sequence length and each way to be malformed.
#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace quorvel {
namespace {

TEST(Utf8, DecodesWellFormedSequencesAndRejectsTheRest) {
    const struct {
        const char* label;
        std::string bytes;
        uint32_t codePoint;
        size_t length;  // 0: malformed
    } cases[] = {
        {"NUL", std::string(1, '\0'), 0, 1},
        {"last ASCII", "\x7F", 0x7F, 1},
        {"first two-byte", "\xC2\x80", 0x80, 2},
        {"last two-byte", "\xDF\xBF", 0x7FF, 2},
        {"first three-byte", "\xE0\xA0\x80", 0x800, 3},
        {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"after the surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"line separator", "\xE2\x80\xA8", 0x2028, 3},
        {"last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3},
        {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
        {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"only its first character", "\xC3\xA9\xC3\xA9", 0xE9, 2},
        {"lone continuation", "\x80", 0, 0},
        {"overlong two-byte", "\xC0\xAF", 0, 0},
        {"overlong two-byte, highest", "\xC1\xBF", 0, 0},
        {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
        {"first surrogate", "\xED\xA0\x80", 0, 0},
        {"last surrogate", "\xED\xBF\xBF", 0, 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
        {"FF", "\xFF", 0, 0},
        {"cut two-byte", "\xC3", 0, 0},
        {"cut three-byte", "\xE2\x82", 0, 0},
        {"cut four-byte", "\xF0\x9F\x8E", 0, 0},
        {"ASCII where a continuation belongs", "\xE2\x28\xA1", 0, 0},
    };
    // Each case is decoded from offset 0. The code point is compared only when the sequence is
    // expected to be well formed.
    for (const auto& c : cases) {
        const Utf8Char got = decodeUtf8(c.bytes, 0);
        EXPECT_EQ(got.length, c.length) << c.label;
        if (c.length != 0) {
            EXPECT_EQ(got.codePoint, c.codePoint) << c.label;
        }
    }
}

// Offset 1 lands on the euro sign's lead byte, which gives U+20AC and a length of 3.
TEST(Utf8, ReadsFromTheGivenOffsetAndStopsAtTheEndOfTheView) {
    const std::string text = "a\xE2\x82\xAC";
    EXPECT_EQ(decodeUtf8(text, 1).codePoint, 0x20ACu);
    EXPECT_EQ(decodeUtf8(text, 1).length, 3u);
    // The bytes after a view's end are not part of it, even when they are in memory.
    EXPECT_EQ(decodeUtf8(std::string_view(text).substr(0, 3), 1).length, 0u);
}

// The limit counts the three-byte ellipsis, and the cut only falls at a character start. For "ab"
// plus euro and max 6, three bytes are left for text, so the euro is dropped whole and the result
// is "ab…". For ten 0x80 bytes and max 8, the cut backs up at most three bytes from offset 5 and
// stops at 2, giving "a\x80…".
TEST(Utf8, CutsAtACharacterStartAndMarksTheCut) {
    const std::string euro = "\xE2\x82\xAC", emoji = "\xF0\x9F\x8E\x9E";
    const struct {
        const char* label;
        std::string text;
        size_t max;
        std::string cut;
    } cases[] = {
        {"fits exactly", "abcdef", 6, "abcdef"},
        {"ASCII", "abcdefg", 6, "abc\u2026"},
        {"a three-byte character at the edge goes whole", "ab" + euro + "xyz", 6, "ab\u2026"},
        {"a four-byte one too", "a" + emoji + "xyz", 7, "a\u2026"},
        {"one that ends at the edge stays", "a" + euro + "wxyz", 7, "a" + euro + "\u2026"},
        {"not UTF-8: at most three bytes back", "a" + std::string(10, '\x80'), 8, "a\x80\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = c.text;
        cutUtf8(text, c.max);
        EXPECT_EQ(text, c.cut);
        // Every result, ellipsis included, fits within the limit.
        EXPECT_LE(text.size(), c.max);
    }
}

}  // namespace
}  // namespace quorvel
