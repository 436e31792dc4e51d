/*
 * Sends the body of a file-backed response in order. Text parts are written as they are. Each file
 * range goes first through the platform's sendFileRange. Whatever that leaves unsent is copied
 * through one buffer.
 */
#include "web/response_body.h"

#include <boost/asio/write.hpp>
#include <memory>

#include "platform/sendfile.h"

namespace quorvel {

namespace asio = boost::asio;

namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;

Result<void> writeText(TimedSocket& sock, std::string_view text) {
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(text.data(), text.size()), ec);
    if (ec) return Error{"write: " + ec.message()};
    return {};
}

// The portable way: one bounded buffer, reused for every chunk.
Result<void> copyThroughBuffer(TimedSocket& sock, File& file, uint64_t offset, uint64_t left,
                               std::unique_ptr<char[]>& buffer) {
    // Made on first need and shared by every part of the response, so a response that
    // sendFileRange sends in full allocates no buffer.
    if (!buffer) buffer = std::make_unique<char[]>(kCopyBufferSize);
    while (left > 0) {
        const auto want = static_cast<size_t>(std::min<uint64_t>(left, kCopyBufferSize));
        auto got = readAt(file, offset, buffer.get(), want);
        if (!got) return got.error();
        // A read of zero bytes before the range is done means the file ended early; without this
        // check the loop would never finish.
        if (*got == 0) return Error{"read " + file.path + ": file shrank while being sent"};
        if (auto written = writeText(sock, std::string_view(buffer.get(), *got)); !written) return written;
        offset += *got;
        left -= *got;
    }
    return {};
}

}  // namespace

Result<void> writeFileParts(TimedSocket& sock, const HttpResponse& res) {
    std::unique_ptr<char[]> buffer;
    for (const BodyPart& part : res.parts) {
        if (!part.fromFile) {
            if (auto written = writeText(sock, part.text); !written) return written;
            continue;
        }
        auto sent = sendFileRange(sock.nativeHandle(), *res.file, part.offset, part.length, sock.sendStallMs());
        if (!sent) return sent.error();
        // A partial send is finished by copying: of a 10 MB range with 4 MB sent, the remaining 6
        // MB are read from offset plus 4 MB.
        if (*sent < part.length) {
            auto copied = copyThroughBuffer(sock, *res.file, part.offset + *sent, part.length - *sent, buffer);
            if (!copied) return copied;
        }
    }
    return {};
}

}  // namespace quorvel
