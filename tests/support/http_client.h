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

// A loopback connection that the test holds open, writes to and reads from as it likes.
struct RawConnection {
    int fd = -1;
    // receiveBuffer > 0 sets SO_RCVBUF before connecting (a reader that takes little).
    explicit RawConnection(uint16_t port, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd >= 0; }
    // Writes all of bytes; false when the peer is gone.
    bool send(const std::string& bytes);
    // Reads what arrives within timeoutMs, stopping early at the peer's close
    // (closed set) or, with untilText, once the bytes read contain it.
    std::string read(int timeoutMs, bool* closed = nullptr, const std::string& untilText = "");
    void close();
};

}  // namespace quorvel::test
