#include "web/http.h"

#include <algorithm>
#include <cctype>

namespace quorvel {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

namespace {

template <class Headers>
std::optional<std::string_view> find(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return std::string_view(v);
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> findHeader(const HttpRequest& req, std::string_view name) { return find(req.headers, name); }
std::optional<std::string_view> findHeader(const HttpResponse& res, std::string_view name) { return find(res.headers, name); }

void removeHeader(HttpResponse& res, std::string_view name) {
    std::erase_if(res.headers, [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

void setHeader(HttpResponse& res, std::string_view name, std::string value) {
    removeHeader(res, name);
    res.headers.emplace_back(std::string(name), std::move(value));
}

uint64_t bodyLength(const HttpResponse& res) {
    if (!res.file) return res.body.size();
    uint64_t n = 0;
    for (const auto& p : res.parts) n += p.fromFile ? p.length : p.text.size();
    return n;
}

void writePlainError(HttpResponse& res, int status, std::string_view message) {
    res.status = status;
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
