/*
 * Builds a Content-Disposition value for a download. The name always goes in a quoted filename. A
 * name with any byte at or above 0x80 also gets a percent-encoded filename* copy after it.
 */
#include "web/content_disposition.h"

namespace quorvel {

namespace {

// RFC 5987 attr-char: what filename* may carry unencoded.
bool isAttrChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '&': case '+': case '-': case '.':
        case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string attachmentDisposition(std::string_view fileName) {
    std::string out = "attachment; filename=\"";
    bool beyondAscii = false;
    for (char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        // One such byte is enough to add the filename* form; an all-ASCII name stops after the
        // quoted string.
        if (c >= 0x80) beyondAscii = true;
        if (c == '"' || c == '\\') out += '\\';
        out += ch;
    }
    out += '"';
    if (!beyondAscii) return out;
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "; filename*=UTF-8''";
    for (char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAttrChar(c)) {
            out += ch;
        } else {
            out += '%';
            // Each byte outside attr-char becomes %XX in uppercase hex, high nibble first: the
            // byte 0xC3 is written %C3, and a space %20.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace quorvel
