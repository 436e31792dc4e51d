/*
 * Shared helpers for the request and response records: header lookup and replacement with case
 * ignored, query parsing with percent-decoding, body length, and the plain-text error answer.
 * Headers are an ordered list of pairs, so lookups scan it and the first match wins.
 */
#include "web/http.h"

#include <algorithm>
#include <cctype>

namespace quorvel {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Each char is cast to unsigned char before tolower, since a negative value is
               // outside its domain.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign is decoded only when two hex digits of either case follow it: "%41" gives
        // "A", while "%4" or "%zz" is kept as text.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            // A plus becomes a space, as in form encoding; only "%2B" yields a literal plus.
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

template <class Headers>
std::optional<std::string_view> find(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return std::string_view(v);
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> findHeader(const HttpRequest& req, std::string_view name) { return find(req.headers, name); }

std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        // Names are decoded before the comparison, so "a%62=1" matches the name "ab". A pair
        // without "=" gives an empty value, and in "?k&k=2" the name k yields "".
        if (percentDecoded(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : percentDecoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}
std::optional<std::string_view> findHeader(const HttpResponse& res, std::string_view name) { return find(res.headers, name); }

void removeHeader(HttpResponse& res, std::string_view name) {
    std::erase_if(res.headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

void setHeader(HttpResponse& res, std::string_view name, std::string value) {
    removeHeader(res, name);
    res.headers.emplace_back(std::string(name), std::move(value));
}

uint64_t bodyLength(const HttpResponse& res) {
    // Without a file the in-memory body is the whole answer. With one, body is ignored and the
    // parts are summed: file ranges by length, text by size.
    if (!res.file) return res.body.size();
    uint64_t n = 0;
    for (const auto& p : res.parts) n += p.fromFile ? p.length : p.text.size();
    return n;
}

void writePlainError(HttpResponse& res, int status, std::string_view message) {
    res.status = status;
    // Dropping the file and parts puts the response back on its in-memory body, so only the error
    // text is sent.
    res.file.reset();
    res.parts.clear();
    // An error text must not be saved by the browser as the requested attachment.
    removeHeader(res, "Content-Disposition");
    setHeader(res, "Content-Type", "text/plain; charset=utf-8");
    setHeader(res, "X-Content-Type-Options", "nosniff");
    res.body.assign(message);
    res.body += '\n';
}

}  // namespace quorvel
