/*
 * Gives each archive entry a unique name. EntryNames::next takes a source path's base name and
 * compares it, folded to lower case by foldCase, against every folded name already handed out. A
 * clash is renamed with a number. used_ holds the folded names. lastNumber_ remembers, per folded
 * base name, how far its numbering has gone, so each clash does not have to count up from 1 again.
 */
#include "job/zip_names.h"

#include "platform/paths.h"
#include "platform/utf8.h"

namespace quorvel {

namespace {

uint32_t lowerCase(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // À..Þ but ×
    if (c >= 0x100 && c <= 0x137) return c | 1;               // Ā..ķ in pairs
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c; // Ĺ..ň in pairs, odd upper
    if (c >= 0x14A && c <= 0x177) return c | 1;               // Ŋ..ŷ in pairs
    if (c == 0x178) return 0xFF;                              // Ÿ
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c; // Ź..ž
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Α..Ϋ
    if (c >= 0x410 && c <= 0x42F) return c + 32;             // А..Я
    if (c >= 0x400 && c <= 0x40F) return c + 80;             // Ѐ..Џ
    return c;
}

// Writes one code point as UTF-8, in one to three bytes.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Every character lowerCase changes is below U+0800; larger ones are copied as they came.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// Every mapping in lowerCase keeps the UTF-8 length (for example Ÿ U+0178 and ÿ U+00FF both take
// two bytes), so the output is exactly as long as the input and the reserve fits.
std::string foldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Char ch = decodeUtf8(text, i);
        // An undecodable byte is copied as it is, and the scan moves on by one byte.
        if (ch.length == 0) {
            out += text[i++];
            continue;
        }
        const uint32_t lower = lowerCase(ch.codePoint);
        if (lower == ch.codePoint) {
            // An unchanged character is copied from its original bytes rather than re-encoded.
            out.append(text.substr(i, ch.length));
        } else {
            appendUtf8(out, lower);
        }
        i += ch.length;
    }
    return out;
}

std::string EntryNames::next(std::string_view sourcePath) {
    const std::string base = baseName(sourcePath);
    const std::string folded = foldCase(base);
    // Only the folded form is stored, so "Clip.mp4" after "clip.mp4" clashes and becomes
    // "Clip_1.mp4", keeping its own case.
    if (used_.insert(folded).second) return base;
    const std::string ext = extension(base);
    const std::string stem = base.substr(0, base.size() - ext.size());
    // Shared by every case variant of the name: a third "clip.mp4" starts at n = 2 rather than
    // trying "clip_1.mp4" again.
    int& n = lastNumber_[folded];
    for (;;) {
        std::string name = stem + "_" + std::to_string(++n) + ext;
        // A numbered name can itself already be taken, for example by an earlier source really
        // named "clip_1.mp4"; the loop then moves on to the next n.
        if (used_.insert(foldCase(name)).second) return name;
    }
}

}  // namespace quorvel
