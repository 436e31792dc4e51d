#pragma once
// A connected socket whose reads and writes give up at a time limit instead of
// waiting for ever; Beast reads and Asio writes through it like a socket.
#include <algorithm>
#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>

#include "platform/socket_wait.h"
#include "web/server_limits.h"

namespace quorvel {

// Whether a connection waits for a request that has sent nothing yet. The
// server closes the longest waiting one to make room for a new connection, so
// only connections at work count against its cap; the two sides meet here.
class IdleMark {
public:
    using Clock = std::chrono::steady_clock;

    // Waiting again: from the end of an answer, or from the start.
    void idle() noexcept {
        since_.store(Clock::now().time_since_epoch().count());
        int expected = kBusy;
        state_.compare_exchange_strong(expected, kIdle);
    }
    // The awaited request has begun; false when the server took the connection first.
    [[nodiscard]] bool busy() noexcept {
        int expected = kIdle;
        return state_.compare_exchange_strong(expected, kBusy) || expected == kBusy;
    }
    // For the server: takes an idle connection, which then ends at its next read.
    [[nodiscard]] bool evict() noexcept {
        int expected = kIdle;
        return state_.compare_exchange_strong(expected, kEvicted);
    }
    [[nodiscard]] bool isIdle() const noexcept { return state_.load() == kIdle; }
    [[nodiscard]] Clock::rep idleSince() const noexcept { return since_.load(); }

private:
    static constexpr int kIdle = 0, kBusy = 1, kEvicted = 2;
    // Busy until its thread first waits: a request already on its way is never
    // taken for an idle connection before the thread could read it.
    std::atomic<int> state_{kBusy};
    std::atomic<Clock::rep> since_{Clock::now().time_since_epoch().count()};
};

class TimedSocket {
public:
    using Clock = std::chrono::steady_clock;

    // The socket is switched to non-blocking mode; waits happen here, with limits.
    TimedSocket(boost::asio::ip::tcp::socket& sock, const ServerLimits& limits, IdleMark* mark = nullptr)
        : sock_(sock), limits_(limits), mark_(mark) {
        boost::system::error_code ec;
        sock_.non_blocking(true, ec);
    }

    // Reads from here on belong to the next request: its first byte may take the
    // idle limit, the whole request the request limit from that byte on. Bytes
    // already buffered are that first byte.
    void awaitRequest(bool alreadyBuffered) {
        if (!alreadyBuffered && mark_) mark_->idle();
        waitingForFirstByte_ = !alreadyBuffered;
        readDeadline_ = Clock::now() + (alreadyBuffered ? limits_.request : limits_.idle);
    }
    // True once the awaited request has sent anything.
    [[nodiscard]] bool requestStarted() const { return !waitingForFirstByte_; }
    // Reads end at this point, whatever they belong to.
    void readUntil(Clock::time_point deadline) {
        waitingForFirstByte_ = false;
        readDeadline_ = deadline;
    }

    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        for (;;) {
            if (!wait(SocketWait::Readable, readDeadline_, ec)) return 0;
            const size_t n = sock_.read_some(buffers, ec);
            if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) continue;
            if (n > 0 && waitingForFirstByte_) {
                if (mark_ && !mark_->busy()) {
                    // Closed to make room while this request was on its way: as
                    // with any keep-alive connection that closes, the client retries.
                    ec = boost::asio::error::eof;
                    return 0;
                }
                waitingForFirstByte_ = false;
                readDeadline_ = Clock::now() + limits_.request;
            }
            return n;
        }
    }

    // Each write may wait for the peer to take bytes up to the stall limit; any
    // progress starts that limit over.
    template <class ConstBuffers>
    size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        for (;;) {
            const size_t n = sock_.write_some(buffers, ec);
            if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
            if (!wait(SocketWait::Writable, Clock::now() + limits_.sendStall, ec)) return 0;
        }
    }

    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code ec;
        const size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class ConstBuffers>
    size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code ec;
        const size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    boost::asio::ip::tcp::socket& socket() { return sock_; }
    [[nodiscard]] std::intptr_t nativeHandle() { return static_cast<std::intptr_t>(sock_.native_handle()); }
    [[nodiscard]] int sendStallMs() const { return static_cast<int>(limits_.sendStall.count()); }

private:
    bool wait(SocketWait what, Clock::time_point deadline, boost::system::error_code& ec) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ec = boost::asio::error::timed_out;
            return false;
        }
        switch (waitForSocket(nativeHandle(), what, static_cast<int>(std::min<int64_t>(left, 1 << 30)))) {
            case SocketReady::Ready: return true;
            case SocketReady::TimedOut: ec = boost::asio::error::timed_out; return false;
            case SocketReady::Failed: break;
        }
        ec = boost::asio::error::fault;
        return false;
    }

    boost::asio::ip::tcp::socket& sock_;
    const ServerLimits& limits_;
    IdleMark* mark_;
    Clock::time_point readDeadline_ = Clock::now();
    bool waitingForFirstByte_ = false;
};

}  // namespace quorvel
