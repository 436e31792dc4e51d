#pragma once
// Reading UTF-8 one character at a time, strictly: what a JSON writer or an
// archive's name flag calls UTF-8 must be what every reader accepts as such.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

struct Utf8Char {
    uint32_t codePoint = 0;
    size_t length = 0;  // bytes; 0 when the sequence is malformed
};

// The character starting at s[i] (i < s.size()). Overlong forms, surrogates,
// code points beyond U+10FFFF and cut-off sequences are malformed.
[[nodiscard]] constexpr Utf8Char decodeUtf8(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    size_t length = 0;
    uint32_t cp = 0, smallest = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, smallest = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, smallest = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, smallest = 0x10000;
    } else {
        return {};
    }
    if (s.size() - i < length) return {};
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

// Cuts text to at most maxBytes (at least 4), ending it with "…" when
// anything was cut. The cut never splits a character; within text that is not
// UTF-8 it steps back at most three bytes looking for one's start.
inline void cutUtf8(std::string& text, size_t maxBytes) {
    constexpr std::string_view kEllipsis = "\u2026";
    if (text.size() <= maxBytes) return;
    size_t end = maxBytes - kEllipsis.size();
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
    text.resize(end);
    text += kEllipsis;
}

}  // namespace quorvel
