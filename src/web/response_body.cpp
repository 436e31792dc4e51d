#include "web/response_body.h"

#include <boost/asio/write.hpp>
#include <vector>

namespace quorvel {

Result<void> writeFileParts(boost::asio::ip::tcp::socket& sock, const HttpResponse& res) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    std::vector<char> buf(256 * 1024);
    for (const BodyPart& part : res.parts) {
        if (!part.fromFile) {
            asio::write(sock, asio::buffer(part.text), ec);
            if (ec) return Error{"write: " + ec.message()};
            continue;
        }
        uint64_t offset = part.offset;
        uint64_t left = part.length;
        while (left > 0) {
            auto got = readAt(*res.file, offset, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
            if (!got) return got.error();
            if (*got == 0) return Error{"read " + res.file->path + ": file shrank while being sent"};
            asio::write(sock, asio::buffer(buf.data(), *got), ec);
            if (ec) return Error{"write: " + ec.message()};
            offset += *got;
            left -= *got;
        }
    }
    return {};
}

}  // namespace quorvel
