#include "web/request_guard.h"

#include <algorithm>
#include <string>

namespace quorvel {

namespace {

[[nodiscard]] bool isOwnHost(std::string_view host, uint16_t port) {
    std::string portPart(1, ':');
    portPart += std::to_string(port);
    if (host.size() <= portPart.size() || host.substr(host.size() - portPart.size()) != portPart) return false;
    const auto name = host.substr(0, host.size() - portPart.size());
    return name == "127.0.0.1" || equalsIgnoreCase(name, "localhost");
}

[[nodiscard]] bool isOwnOrigin(std::string_view origin, uint16_t port) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || !equalsIgnoreCase(origin.substr(0, scheme.size()), scheme)) return false;
    return isOwnHost(origin.substr(scheme.size()), port);
}

}  // namespace

std::optional<Refusal> checkRequestSource(const HttpRequest& req, uint16_t port) {
    // DNS rebinding: a page of another site that resolves its own name to
    // 127.0.0.1 still sends its own name as Host, so only our names pass.
    const auto host = findHeader(req, "Host");
    if (!host) return Refusal{400, "missing Host header"};
    // With two Host fields, a proxy or cache in front may judge the other one.
    const auto hostFields = std::count_if(req.headers.begin(), req.headers.end(),
                                          [](const auto& h) { return equalsIgnoreCase(h.first, "Host"); });
    if (hostFields > 1) return Refusal{400, "more than one Host header"};
    if (!isOwnHost(*host, port)) return Refusal{403, "forbidden host"};

    // Cross-site requests: any page the user visits can POST here, but a
    // browser always labels such a request with its Origin or Sec-Fetch-Site.
    // /api/history and /api/tools only read, but name the user's folders, links
    // and paths; a probe runs the downloader and reads with the user's cookies.
    if (req.path == "/api/start" || req.path == "/api/open" || req.path == "/api/stop" || req.path == "/api/update" ||
        req.path == "/api/forget" || req.path == "/api/history" || req.path == "/api/tools" || req.path == "/api/probe") {
        if (const auto origin = findHeader(req, "Origin"); origin && !isOwnOrigin(*origin, port))
            return Refusal{403, "cross-origin request refused"};
        if (const auto site = findHeader(req, "Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none")
            return Refusal{403, "cross-origin request refused"};
    }
    return std::nullopt;
}

}  // namespace quorvel
