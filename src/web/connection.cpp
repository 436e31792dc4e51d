/*
 * Serves one HTTP/1.1 connection, one request after another. runConnection reads each head with
 * Beast and checks the transfer coding, the declared length against the path's limit, and the
 * request's source. It then reads the body, chunked bodies through readChunked and others through
 * Beast, dispatches to the router and writes the answer from serializeHead. A request that can't
 * be served goes through refuse, which answers, drains the unread input for a while and ends the
 * connection. The loop stops when a write fails or either side doesn't keep the connection alive.
 */
#include "web/connection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <array>
#include <stdexcept>

#include "web/chunked_body.h"
#include "web/request_guard.h"
#include "web/response_body.h"
#include "web/timed_socket.h"

namespace quorvel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using RequestParser = http::request_parser<http::string_body>;

namespace {

// The head, request line and fields together, may not pass 1 MiB.
constexpr uint64_t kMaxRequestHead = 1 << 20;
// How long a refused request's remaining input is read and dropped before closing.
constexpr std::chrono::seconds kDrainTime{2};

// Header values never carry a line break onto the wire.
std::string headerValue(std::string_view v) {
    // A CR or LF in a value becomes a space, so a value can't end the header line and start
    // another.
    std::string out(v);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// Responses with these statuses carry neither body nor Content-Length.
[[nodiscard]] bool statusHasNoBody(int status) { return status == 304 || status == 204 || (status >= 100 && status < 200); }

std::string serializeHead(const HttpResponse& res, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " ";
    head += std::string_view(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(res.status))));
    head += "\r\n";
    bool hasContentType = false;
    for (const auto& [name, value] : res.headers) {
        // Content-Length and Connection from the handler are dropped and written below from
        // bodyLength and keepAlive, so the head always agrees with what is sent.
        if (equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Connection")) continue;
        if (equalsIgnoreCase(name, "Content-Type")) hasContentType = true;
        head += name;
        head += ": ";
        head += headerValue(value);
        head += "\r\n";
    }
    if (!statusHasNoBody(res.status)) {
        const uint64_t length = bodyLength(res);
        // text/plain is the default type only for a non-empty body without its own type.
        if (!hasContentType && length > 0) head += "Content-Type: text/plain; charset=utf-8\r\n";
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    // HTTP/1.1 keeps connections open by default, so only closing is stated.
    if (!keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

bool writeResponse(TimedSocket& sock, const HttpResponse& res, bool headOnly, bool keepAlive) {
    const std::string head = serializeHead(res, keepAlive);
    boost::system::error_code ec;
    const bool withBody = !headOnly && !statusHasNoBody(res.status);
    // A HEAD request gets the head alone, with the length its body would have. A file body is
    // written after the head by writeFileParts, and an in-memory body goes out with the head in
    // one write.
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
void refuse(TimedSocket& sock, int status, std::string_view message) {
    HttpResponse res;
    writePlainError(res, status, message);
    // When the answer can't be written, the connection is left at once without draining.
    if (!writeResponse(sock, res, false, false)) return;
    boost::system::error_code ec;
    // Ending the sending side shows the client the answer is complete while its input is still
    // read.
    sock.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Draining ends at the deadline, at a read error, or after 4 * kMaxRequestBody bytes,
    // whichever comes first.
    sock.readUntil(TimedSocket::Clock::now() + kDrainTime);
    std::array<char, 16 * 1024> sink;
    uint64_t drained = 0;
    while (drained < 4 * kMaxRequestBody) {
        const size_t n = sock.read_some(asio::buffer(sink), ec);
        if (ec) break;
        drained += n;
    }
}

[[nodiscard]] bool peerWentAway(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
           ec == asio::error::connection_reset;
}

// A request that stops coming within its limit is refused once it has begun,
// and closed quietly when nothing of it came (an idle connection ending).
void endAfterReadError(TimedSocket& sock, const boost::system::error_code& ec) {
    // A timeout before any byte of a request is an idle connection and is closed without an
    // answer.
    if (ec == asio::error::timed_out) {
        if (sock.requestStarted()) refuse(sock, 408, "request timeout");
        return;
    }
    if (peerWentAway(ec)) return;
    if (ec == http::error::body_limit) return refuse(sock, 413, "request body too large");
    if (ec == http::error::header_limit) return refuse(sock, 431, "request header too large");
    // Every other read error, such as a malformed head, gets 400.
    refuse(sock, 400, "bad request");
}

HttpRequest requestHead(const RequestParser::value_type& msg) {
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    // The path leaves out the query; target keeps the whole.
    req.path = req.target.substr(0, req.target.find('?'));
    for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return req;
}

// Only chunked is understood. Any other coding leaves the body's end unknown,
// and reading it as empty would take the body for a second request (smuggling).
[[nodiscard]] int transferCodingStatus(const HttpRequest& head) {
    bool present = false;
    int chunked = 0;
    for (const auto& [name, value] : head.headers) {
        if (!equalsIgnoreCase(name, "Transfer-Encoding")) continue;
        present = true;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            std::string_view coding = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const size_t first = coding.find_first_not_of(" \t");
            // Empty elements, as in "chunked, ,", are skipped.
            if (first == std::string_view::npos) continue;
            coding = coding.substr(first, coding.find_last_not_of(" \t") - first + 1);
            // One unknown coding is enough for 501, even next to chunked.
            if (!equalsIgnoreCase(coding, "chunked")) return 501;
            ++chunked;
        }
    }
    // "chunked, chunked", or two headers that each say chunked, count 2 and get 400. So does a
    // header that holds only empty elements. Without the header the result is 0.
    return present && chunked != 1 ? 400 : 0;
}

bool readChunkedBody(TimedSocket& sock, beast::flat_buffer& buffer, std::string& body, uint64_t limit) {
    ChunkedReader reader;
    for (;;) {
        const auto data = buffer.data();
        size_t used = 0;
        const auto status =
            readChunked(reader, std::string_view(static_cast<const char*>(data.data()), data.size()), used, body, limit);
        // Used bytes leave the buffer; what remains after Done stays there as the start of the
        // next request.
        buffer.consume(used);
        switch (status) {
            case ChunkedStatus::Done: return true;
            case ChunkedStatus::Malformed: refuse(sock, 400, "bad request"); return false;
            case ChunkedStatus::TooLarge: refuse(sock, 413, "request body too large"); return false;
            case ChunkedStatus::NeedMore: break;
        }
        boost::system::error_code ec;
        // Reads up to 64 KiB more after what the buffer already holds.
        const size_t n = sock.read_some(buffer.prepare(64 * 1024), ec);
        if (ec) {
            endAfterReadError(sock, ec);
            return false;
        }
        buffer.commit(n);
    }
}

bool readBody(TimedSocket& sock, beast::flat_buffer& buffer, RequestParser& parser, std::string& body, uint64_t limit) {
    // 100 Continue is sent only here, after the head has passed every check, so a refused
    // request's body is never invited.
    if (const auto expect = parser.get()[http::field::expect]; equalsIgnoreCase(expect, "100-continue")) {
        boost::system::error_code ec;
        asio::write(sock, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        if (ec) return false;
    }
    if (parser.chunked()) return readChunkedBody(sock, buffer, body, limit);
    // The path's own limit replaces the wider one set before the head, so Beast returns body_limit
    // past it and the client gets 413.
    parser.body_limit(limit);  // no body byte is parsed yet
    boost::system::error_code ec;
    http::read(sock, buffer, parser, ec);
    if (ec) {
        endAfterReadError(sock, ec);
        return false;
    }
    body = std::move(parser.get().body());
    return true;
}

}  // namespace

// The head always says Connection: close. Only the in-memory body follows it; file parts are not
// added.
std::string closingAnswer(const HttpResponse& res) { return serializeHead(res, false) + res.body; }

void runConnection(tcp::socket& raw, const Router& router, uint16_t port, const ServerLimits& limits, IdleMark* mark) {
    TimedSocket sock(raw, limits, mark);
    beast::flat_buffer buffer;
    for (;;) {
        // Bytes already buffered mean the next request has begun to arrive.
        sock.awaitRequest(buffer.size() > 0);
        RequestParser parser;
        parser.header_limit(kMaxRequestHead);
        // The path's own limit applies once the head is read; a declared length
        // over every limit is refused by the parser at the head.
        parser.body_limit(std::max(kMaxRequestBody, kMaxStartBody));
        boost::system::error_code ec;
        try {
            http::read_header(sock, buffer, parser, ec);
        } catch (const std::length_error&) {
            // Beast keeps a field's name and value below 64 KiB and throws past that.
            refuse(sock, 431, "request header too large");
            return;
        }
        if (ec) {
            endAfterReadError(sock, ec);
            return;
        }
        HttpRequest req = requestHead(parser.get());
        if (const int status = transferCodingStatus(req)) {
            refuse(sock, status, status == 501 ? "transfer coding not supported" : "bad request");
            return;
        }
        // Without Content-Length the declared length counts as 0; a chunked body is checked
        // against the limit while it is read.
        const uint64_t declared = parser.content_length().value_or(0);
        const uint64_t bodyLimit = maxRequestBody(req.path);
        // A declared length over the path's limit is refused before any body byte is read.
        if (declared > bodyLimit) {
            refuse(sock, 413, "request body too large");
            return;
        }
        const bool hasBody = parser.chunked() || declared > 0;
        // Beast decides keep-alive from the HTTP version and the Connection header.
        const bool keepAlive = parser.get().keep_alive();
        HttpResponse res;
        if (const auto refusal = checkRequestSource(req, port)) {
            // Decided on the head alone: the body of a refused request is never
            // kept, so another site can't make us hold megabytes per connection.
            if (hasBody) {
                refuse(sock, refusal->status, refusal->message);
                return;
            }
            // With no body to drain, the refusal is answered like any response and the connection
            // may go on.
            writePlainError(res, refusal->status, refusal->message);
        } else {
            // A failed body read has already answered or closed, so nothing more is written.
            if (hasBody && !readBody(sock, buffer, parser, req.body, bodyLimit)) return;
            try {
                dispatch(router, req, res);
            } catch (const std::exception&) {
                // Whatever the handler wrote before throwing is discarded and replaced by a plain
                // 500.
                res = HttpResponse{};
                writePlainError(res, 500, "500 Internal Server Error");
            }
        }
        // A response that can't be written, or a request that doesn't keep the connection alive,
        // ends the loop.
        if (!writeResponse(sock, res, req.method == "HEAD", keepAlive) || !keepAlive) return;
    }
}

}  // namespace quorvel
