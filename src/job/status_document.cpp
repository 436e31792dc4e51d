#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "job/job_state.h"
#include "platform/utf8.h"

namespace quorvel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xF];
    out += kHex[(code >> 8) & 0xF];
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}

void appendBool(std::string& out, bool b) { out += b ? "true" : "false"; }

}  // namespace

namespace {

// Printable ASCII that goes out unchanged; runs of it are copied in one step,
// which keeps the status document quick to write while the state lock is held.
constexpr auto kPlainJsonByte = [] {
    std::array<bool, 256> plain{};
    // Bytes below 0x20, bytes from 0x80 up, and the five excluded characters stay false and take
    // the escape path; 0x7F counts as plain.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

// Whether any of eight bytes needs more than a plain copy (the word-at-a-time zero-byte tests).
constexpr bool anyEscapeNeeded(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto hasZeroByte = [](uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    // Flags a byte below 0x20. A flagged word only falls back to the byte loop, which decides each
    // byte itself, so an extra flag costs time but changes no output.
    const bool belowSpace = ((w - ones * 0x20) & ~w & highs) != 0;
    // A set high bit means a non-ASCII byte, which must go through UTF-8 decoding.
    return (w & highs) != 0 || belowSpace || hasZeroByte(w ^ (ones * '"')) || hasZeroByte(w ^ (ones * '\\')) ||
           hasZeroByte(w ^ (ones * '<')) || hasZeroByte(w ^ (ones * '>')) || hasZeroByte(w ^ (ones * '&'));
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        size_t plainEnd = i;
        // Advances whole 8-byte words while none needs escaping. It stops at the first word that
        // does, or when fewer than 8 bytes are left; memcpy reads the word whatever its alignment.
        for (uint64_t w; plainEnd + 8 <= text.size(); plainEnd += 8) {
            std::memcpy(&w, text.data() + plainEnd, 8);
            if (anyEscapeNeeded(w)) break;
        }
        while (plainEnd < text.size() && kPlainJsonByte[static_cast<unsigned char>(text[plainEnd])]) ++plainEnd;
        // The run found by both loops is copied in one append.
        out.append(text.data() + i, plainEnd - i);
        i = plainEnd;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': case '>': case '&': appendUnicodeEscape(out, c); break;
                default:
                    if (c < 0x20) appendUnicodeEscape(out, c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const Utf8Char ch = decodeUtf8(text, i);
        // A length of 0 marks an invalid sequence. Only that one byte is replaced by U+FFFD and
        // skipped, so decoding resumes at the next byte.
        if (ch.length == 0) {
            appendUnicodeEscape(out, 0xFFFD);
            ++i;
            continue;
        }
        // U+2028 and U+2029 break JavaScript string literals.
        if (ch.codePoint == 0x2028 || ch.codePoint == 0x2029) {
            appendUnicodeEscape(out, ch.codePoint);
        } else {
            // A valid sequence is copied as its original bytes.
            out.append(text.substr(i, ch.length));
        }
        i += ch.length;
    }
    out += '"';
}

Result<void> appendJsonNumber(std::string& out, double value) {
    // NaN and infinity have no JSON form, so the whole document fails.
    if (!std::isfinite(value)) return Error{"json: unsupported value: " + std::to_string(value)};
    if (value == 0) {
        // Zero keeps its sign: -0.0 is written as "-0".
        out += std::signbit(value) ? "-0" : "0";
        return {};
    }
    // Shortest round-trip digits, then our own choice of plain or exponent form.
    char buf[64];
    // Scientific form with no precision gives the shortest round-trip digits; for example, 1234.5
    // becomes "1.2345e+03".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto ePos = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, ePos))
        if (ch != '.') digits += ch;
    int exp = 0;
    // A leading '+' is skipped because from_chars rejects it; after this, 1234.5 has digits
    // "12345" and exp 3.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

    const double magnitude = std::fabs(value);
    out += sign;
    // 1.5e-7 is written as "1.5e-7" and 1e21 as "1e+21".
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        out += std::to_string(exp < 0 ? -exp : exp);
        return {};
    }
    // For 1234.5, pointPos is 4, which gives "1234.5".
    const int pointPos = exp + 1;  // digits before the decimal point
    if (pointPos <= 0) {
        out += "0.";
        // For 0.00012 (1.2e-04), pointPos is -3, which gives "0." + "000" + "12".
        out.append(static_cast<size_t>(-pointPos), '0');
        out += digits;
    } else if (static_cast<size_t>(pointPos) >= digits.size()) {
        out += digits;
        // For 1500 (1.5e+03), digits "15" and pointPos 4 give "15" + "00".
        out.append(static_cast<size_t>(pointPos) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(pointPos));
        out += '.';
        out.append(digits, static_cast<size_t>(pointPos));
    }
    return {};
}

Result<std::string> statusDocument(const JobSnapshot& s) {
    std::string out;
    // The reserve is a guess: 256 bytes, plus the log's JSON length, plus 128 per item.
    out.reserve(256 + (s.Log ? s.Log->json().size() : 0) + (s.Items ? s.Items->size() * 128 : 0));
    out += "{\"running\":";
    appendBool(out, s.Running);
    out += ",\"done\":";
    appendBool(out, s.Done);
    out += ",\"error\":";
    appendJsonString(out, s.Error);
    out += ",\"items\":";
    if (!s.Items) {
        out += "null";
    } else {
        out += '[';
        bool first = true;
        for (const Item& item : *s.Items) {
            if (!first) out += ',';
            first = false;
            out += "{\"url\":";
            appendJsonString(out, item.URL);
            out += ",\"status\":";
            appendJsonString(out, item.Status);
            out += ",\"progress\":";
            // A non-finite progress, speed, size or eta in any item discards everything written so
            // far and returns only the error.
            if (auto r = appendJsonNumber(out, item.Progress); !r) return r.error();
            out += ",\"file\":";
            appendJsonString(out, item.File);
            out += ",\"error\":";
            appendJsonString(out, item.Error);
            out += ",\"speed\":";
            if (auto r = appendJsonNumber(out, item.Speed); !r) return r.error();
            out += ",\"size\":";
            if (auto r = appendJsonNumber(out, item.Size); !r) return r.error();
            out += ",\"eta\":";
            if (auto r = appendJsonNumber(out, item.Eta); !r) return r.error();
            out += '}';
        }
        out += ']';
    }
    out += ",\"log\":";
    if (!s.Log) {
        out += "null";
    } else {
        out += '[';
        // The log's JSON is inserted between the brackets unchanged, with no escaping.
        out += s.Log->json();
        out += ']';
    }
    out += ",\"zipPath\":";
    appendJsonString(out, s.ZipPath);
    out += ",\"zipName\":";
    appendJsonString(out, s.ZipName);
    out += ",\"outputDir\":";
    appendJsonString(out, s.OutputDir);
    out += '}';
    return out;
}

}  // namespace quorvel
