#pragma once
// A small blocking HTTP/1.1 client for tests, on a real loopback connection.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

struct HttpReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool ok = false;  // false when the connection failed
};

std::string header(const HttpReply& reply, const std::string& name);  // "" when absent
bool hasHeader(const HttpReply& reply, const std::string& name);

// Sends Host "127.0.0.1:<port>" unless extraHeaders names a Host (an empty
// value there leaves the header out).
HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& extraHeaders = {},
                      const std::string& body = "");
inline HttpReply httpGet(uint16_t port, const std::string& target) { return httpRequest(port, "GET", target); }

// Writes raw bytes and returns everything read until the server closes or the timeout passes.
std::string rawExchange(uint16_t port, const std::string& bytes, int timeoutMs = 2000);

}  // namespace quorvel::test
