#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "platform/result.h"
#include "web/http.h"

namespace quorvel {

// Streams the parts of a file-backed response; memory stays bounded.
Result<void> writeFileParts(boost::asio::ip::tcp::socket& sock, const HttpResponse& res);

}  // namespace quorvel
