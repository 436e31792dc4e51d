#pragma once
// Our own request and response records; Boost.Beast stays inside server.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace quorvel {

inline constexpr uint64_t kMaxRequestBody = 10 * 1024 * 1024;
// A start's body: room for the most links a job takes, at 2 KB each, and its settings.
inline constexpr uint64_t kMaxStartBody = 24 * 1024 * 1024;
inline constexpr std::string_view kStartPath = "/api/start";

// The largest body a request to path may send.
[[nodiscard]] constexpr uint64_t maxRequestBody(std::string_view path) {
    return path == kStartPath ? kMaxStartBody : kMaxRequestBody;
}

struct HttpRequest {
    std::string method;  // the token as received, case kept
    std::string target;  // path and query as received
    std::string path;    // target without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A piece of the response body: literal text, or a range of HttpResponse::file.
struct BodyPart {
    std::string text;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool fromFile = false;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When file is set, the body is parts (streamed) instead of body.
    std::shared_ptr<File> file;
    std::vector<BodyPart> parts;
};

// First header of that name, compared without regard to case.
std::optional<std::string_view> findHeader(const HttpRequest& req, std::string_view name);
std::optional<std::string_view> findHeader(const HttpResponse& res, std::string_view name);
// Replaces every header of that name.
void setHeader(HttpResponse& res, std::string_view name, std::string value);
void removeHeader(HttpResponse& res, std::string_view name);
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);
// The percent-decoded value of the first query parameter called name.
std::optional<std::string> queryValue(std::string_view target, std::string_view name);
uint64_t bodyLength(const HttpResponse& res);

// The plain-text refusal: the message and one line feed.
void writePlainError(HttpResponse& res, int status, std::string_view message);
// {"ok":true}
inline constexpr std::string_view kAckBody = "{\"ok\":true}";

}  // namespace quorvel
