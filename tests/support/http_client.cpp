/*
 * Test helpers that talk HTTP to a loopback server in three ways. httpRequest builds the request
 * text by hand, sends it with Boost.Asio and parses the reply with Beast into an HttpReply.
 * rawExchange writes arbitrary bytes and collects whatever comes back until the server closes or a
 * deadline passes. RawConnection keeps a plain POSIX socket open so a test can interleave sends
 * and timed reads. Each call opens its own connection, and nothing is shared between calls.
 */
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorvel::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Lengths are compared first, then each byte through tolower on unsigned char, since tolower on a
// negative char value is undefined.
static bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Returns the first header whose name matches ignoring case, so with repeated fields only the
// first value is seen; "" is also what an empty-valued header gives, which hasHeader tells apart.
std::string header(const HttpReply& reply, const std::string& name) {
    for (const auto& [k, v] : reply.headers)
        if (iequals(k, name)) return v;
    return "";
}

bool hasHeader(const HttpReply& reply, const std::string& name) {
    for (const auto& [k, v] : reply.headers)
        if (iequals(k, name)) return true;
    return false;
}

// Any exception from connect, write or parsing leaves ok false, with status 0 and empty headers
// and body, because those fields are filled only after the read succeeds.
HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& extraHeaders, const std::string& body) {
    HttpReply reply;
    try {
        asio::io_context ioc;
        tcp::socket sock(ioc);
        sock.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        // The request line is used verbatim, so a test can send unusual methods or targets.
        std::string req = method + " " + target + " HTTP/1.1\r\n";
        bool hostGiven = false;
        for (const auto& [k, v] : extraHeaders) {
            // A Host entry with an empty value counts as given but is not written, so the request
            // goes out with no Host header at all.
            if (iequals(k, "Host")) {
                hostGiven = true;
                if (v.empty()) continue;
            }
            req += k + ": " + v + "\r\n";
        }
        if (!hostGiven) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        // POST always carries a length, "Content-Length: 0" when the body is empty.
        if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // With Connection: close the server ends the connection after one reply.
        req += "Connection: close\r\n\r\n";
        req += body;
        asio::write(sock, asio::buffer(req));

        boost::beast::flat_buffer buf;
        http::response_parser<http::string_body> parser;
        // Lifts Beast's default body limit so large downloads are not rejected.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // For HEAD the parser must not wait for the body that Content-Length announces, or the
        // read would block until the server closes.
        parser.skip(method == "HEAD");
        http::read(sock, buf, parser);
        auto msg = parser.release();
        reply.status = static_cast<int>(msg.result_int());
        // Names are copied as sent, keeping their order and any duplicates.
        for (const auto& f : msg) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        reply.body = std::move(msg.body());
        reply.ok = true;
    } catch (const std::exception&) {
        reply.ok = false;
    }
    return reply;
}

std::string rawExchange(uint16_t port, const std::string& bytes, int timeoutMs) {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    boost::system::error_code ec;
    sock.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return "";
    asio::write(sock, asio::buffer(bytes), ec);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Non-blocking reads let the loop check the deadline; would_block sleeps 5 ms and tries again.
    sock.non_blocking(true);
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t n = sock.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Any other error, including end of stream when the server closes, ends the loop and
        // returns what arrived; a server that never closes makes this return after about
        // timeoutMs.
        if (ec) break;
        out.append(buf, n);
    }
    return out;
}

// On socket or connect failure fd is -1, which connected() reports. SO_RCVBUF is set before
// connect so it applies from the handshake on.
RawConnection::RawConnection(uint16_t port, int receiveBuffer) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawConnection::~RawConnection() { close(); }

// Resetting fd to -1 makes a second close, or the destructor after an explicit close, do nothing.
void RawConnection::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Loops because ::send may take only part of the bytes. MSG_NOSIGNAL makes a closed peer give an
// error instead of a SIGPIPE that would end the test process. An unopened connection returns
// false.
bool RawConnection::send(const std::string& bytes) {
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return fd >= 0;
}

// poll waits only for the time left, so the whole call stays within timeoutMs. A poll timeout
// leaves closed false, while recv returning 0 or an error sets it. untilText is searched in
// everything read so far, so a marker split across two recvs still matches.
std::string RawConnection::read(int timeoutMs, bool* closed, const std::string& untilText) {
    std::string out;
    if (closed) *closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        if (!untilText.empty() && out.find(untilText) != std::string::npos) break;
    }
    return out;
}

}  // namespace quorvel::test
