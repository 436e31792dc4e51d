#include "web/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <thread>

#include "platform/socket_options.h"
#include "web/request_guard.h"
#include "web/response_body.h"

namespace quorvel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Listener {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    uint16_t port = 0;
};

void ListenerDeleter::operator()(Listener* l) const { delete l; }

Result<ListenerPtr> openListener(const std::string& address, uint16_t port) {
    ListenerPtr l(new Listener);
    const std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address_v4(address, ec);
    if (ec) return Error{where + ec.message()};
    l->acceptor.open(tcp::v4(), ec);
    if (ec) return Error{where + "socket: " + ec.message()};
    preventPortSharing(static_cast<std::intptr_t>(l->acceptor.native_handle()));
    l->acceptor.bind(tcp::endpoint(ip, port), ec);
    if (ec) return Error{where + "bind: " + ec.message()};
    l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{where + "listen: " + ec.message()};
    l->port = l->acceptor.local_endpoint(ec).port();
    if (ec) return Error{where + ec.message()};
    return l;
}

uint16_t listenerPort(const Listener& listener) { return listener.port; }

namespace {

// Header values never carry a line break onto the wire.
std::string headerValue(std::string_view v) {
    std::string out(v);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

[[nodiscard]] bool statusHasNoBody(int status) { return status == 304 || status == 204 || (status >= 100 && status < 200); }

std::string serializeHead(const HttpResponse& res, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " ";
    head += std::string_view(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(res.status))));
    head += "\r\n";
    bool hasContentType = false;
    for (const auto& [name, value] : res.headers) {
        if (equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Connection")) continue;
        if (equalsIgnoreCase(name, "Content-Type")) hasContentType = true;
        head += name;
        head += ": ";
        head += headerValue(value);
        head += "\r\n";
    }
    if (!statusHasNoBody(res.status)) {
        const uint64_t length = bodyLength(res);
        if (!hasContentType && length > 0) head += "Content-Type: text/plain; charset=utf-8\r\n";
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (!keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

bool writeResponse(tcp::socket& sock, const HttpResponse& res, bool headOnly, bool keepAlive) {
    const std::string head = serializeHead(res, keepAlive);
    boost::system::error_code ec;
    const bool withBody = !headOnly && !statusHasNoBody(res.status);
    if (!withBody || res.file) {
        asio::write(sock, asio::buffer(head), ec);
        if (ec) return false;
        if (withBody) return static_cast<bool>(writeFileParts(sock, res));
        return true;
    }
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(res.body)};
    asio::write(sock, buffers, ec);
    return !ec;
}

// Answers and closes. Closing with unread input would reset the connection and
// the client might never see the answer, so the input is drained for a while first.
void refuse(tcp::socket& sock, int status, std::string_view message) {
    HttpResponse res;
    writePlainError(res, status, message);
    if (!writeResponse(sock, res, false, false)) return;
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.non_blocking(true, ec);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::array<char, 64 * 1024> sink;
    uint64_t drained = 0;
    while (std::chrono::steady_clock::now() < deadline && drained < 4 * kMaxRequestBody) {
        const size_t n = sock.read_some(asio::buffer(sink), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ec) break;
        drained += n;
    }
}

HttpRequest toRequest(http::request<http::string_body>&& msg) {
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.path = req.target.substr(0, req.target.find('?'));
    for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    req.body = std::move(msg.body());
    return req;
}

void runConnection(tcp::socket sock, const Router& router, uint16_t port) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(1 << 20);
        parser.body_limit(kMaxRequestBody);
        boost::system::error_code ec;
        http::read_header(sock, buffer, parser, ec);
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
            ec == asio::error::connection_reset)
            return;
        if (ec == http::error::body_limit) {  // a declared length over the limit
            refuse(sock, 413, "request body too large");
            return;
        }
        if (ec) {
            refuse(sock, ec == http::error::header_limit ? 431 : 400,
                   ec == http::error::header_limit ? "request header too large" : "bad request");
            return;
        }
        if (parser.content_length() && *parser.content_length() > kMaxRequestBody) {
            refuse(sock, 413, "request body too large");
            return;
        }
        if (const auto expect = parser.get()[http::field::expect]; equalsIgnoreCase(expect, "100-continue")) {
            asio::write(sock, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
            if (ec) return;
        }
        http::read(sock, buffer, parser, ec);
        if (ec == http::error::body_limit) {
            refuse(sock, 413, "request body too large");
            return;
        }
        if (ec) {
            if (ec != http::error::partial_message && ec != asio::error::eof) refuse(sock, 400, "bad request");
            return;
        }
        const bool keepAlive = parser.get().keep_alive();
        HttpRequest req = toRequest(parser.release());
        HttpResponse res;
        if (const auto refusal = checkRequestSource(req, port)) {
            writePlainError(res, refusal->status, refusal->message);
        } else {
            try {
                dispatch(router, req, res);
            } catch (const std::exception&) {
                res = HttpResponse{};
                writePlainError(res, 500, "500 Internal Server Error");
            }
        }
        if (!writeResponse(sock, res, req.method == "HEAD", keepAlive) || !keepAlive) return;
    }
}

}  // namespace

Result<void> serve(Listener& listener, const Router& router) {
    for (;;) {
        tcp::socket sock(listener.ioc);
        boost::system::error_code ec;
        listener.acceptor.accept(sock, ec);
        if (ec) {
            // Out of descriptors or an aborted handshake pass; anything else ends serving.
            if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
                ec == asio::error::no_buffer_space || ec == asio::error::interrupted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            return Error{"accept: " + ec.message()};
        }
        sock.set_option(tcp::no_delay(true), ec);
        std::thread([s = std::move(sock), &router, port = listener.port]() mutable {
            try {
                runConnection(std::move(s), router, port);
            } catch (...) {
                // A connection's failure ends that connection only.
            }
        }).detach();
    }
}

}  // namespace quorvel
