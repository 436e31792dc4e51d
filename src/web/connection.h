#pragma once
// One connection's requests, read within the limits, checked and answered.
// Internal to the server (src/web/server.cpp).
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "web/http.h"
#include "web/router.h"
#include "web/server_limits.h"

namespace quorvel {

class IdleMark;

// Serves requests on sock until the peer closes, a limit passes, an answer
// ends the connection or the server takes it while idle (through mark).
void runConnection(boost::asio::ip::tcp::socket& sock, const Router& router, uint16_t port, const ServerLimits& limits,
                   IdleMark* mark = nullptr);

// The bytes of a whole answer that closes its connection.
std::string closingAnswer(const HttpResponse& res);

}  // namespace quorvel
