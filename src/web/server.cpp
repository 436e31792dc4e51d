#include "web/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/socket_options.h"
#include "platform/socket_wait.h"
#include "web/connection.h"
#include "web/timed_socket.h"

namespace quorvel {

namespace asio = boost::asio;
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

// Refused connections waiting for their answer to be read; past this many, a
// refused connection is closed with only what one write gets out.
constexpr int kMaxLingering = 64;
constexpr std::chrono::seconds kLingerTime{1};

// Connections that get no thread of their own (over the cap, or the system
// refused one) are answered and closed here, all on one thread that never
// waits on a peer, so a flood can't stall the accept loop. Its io_context is
// its own: the connections served by threads are registered with the
// listener's, which never runs, so their traffic never wakes this thread.
struct Refusals {
    Refusals() : thread([this] { ioc.run(); }) {}
    ~Refusals() {
        work.reset();
        ioc.stop();
        thread.join();
    }
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;

    // Declared first, so it outlives the io_context: handlers still queued
    // when the context is destroyed hold Lingering objects that count down here.
    std::atomic<int> lingering{0};
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    std::thread thread;
};

struct Lingering {
    Lingering(tcp::socket s, std::atomic<int>& count) : sock(std::move(s)), timer(sock.get_executor()), count(count) {
        ++count;
    }
    ~Lingering() { --count; }
    Lingering(const Lingering&) = delete;
    Lingering& operator=(const Lingering&) = delete;

    tcp::socket sock;
    asio::steady_timer timer;
    std::atomic<int>& count;
    std::array<char, 4096> sink{};
};

// Reads and drops input until the peer closes or the timer closes the socket,
// so closing doesn't reset the connection before the answer is read.
void drainUntilClosed(const std::shared_ptr<Lingering>& l) {
    l->sock.async_read_some(asio::buffer(l->sink), [l](const boost::system::error_code& ec, size_t) {
        if (ec) {
            l->timer.cancel();
            return;
        }
        drainUntilClosed(l);
    });
}

// sock belongs to refusals.ioc. Throws nothing: a refusal that can't be made
// (no memory) just closes the socket.
void answerAndClose(Refusals& refusals, tcp::socket sock, const std::string& answer) noexcept {
    boost::system::error_code ec;
    if (refusals.lingering.load() >= kMaxLingering) {
        sock.non_blocking(true, ec);
        sock.write_some(asio::buffer(answer), ec);
        return;
    }
    try {
        auto l = std::make_shared<Lingering>(std::move(sock), refusals.lingering);
        asio::post(refusals.ioc, [l, &answer] {
            asio::async_write(l->sock, asio::buffer(answer), [l](const boost::system::error_code& ec, size_t) {
                if (ec) return;
                boost::system::error_code ignored;
                l->sock.shutdown(tcp::socket::shutdown_send, ignored);
                l->timer.expires_after(kLingerTime);
                l->timer.async_wait([l](const boost::system::error_code& waitEc) {
                    boost::system::error_code closeEc;
                    if (!waitEc) l->sock.close(closeEc);
                });
                drainUntilClosed(l);
            });
        });
    } catch (const std::exception&) {
    }
}

// A connection already accepted on the listener's io_context moves over to the
// refusal thread's; where the system can't move it, one write has to do.
void answerAndCloseAccepted(Refusals& refusals, tcp::socket sock, const std::string& answer) noexcept {
    boost::system::error_code ec;
    const auto native = sock.release(ec);
    if (ec) {
        sock.non_blocking(true, ec);
        sock.write_some(asio::buffer(answer), ec);
        return;
    }
    tcp::socket moved(refusals.ioc);
    moved.assign(tcp::v4(), native, ec);
    if (ec) return;
    answerAndClose(refusals, std::move(moved), answer);
}

// The connections served by threads. At the cap, a new connection takes the
// place of the one that has waited longest for its next request; it ends at
// once, so only connections at work count against the cap.
class OpenConnections {
public:
    struct Entry {
        IdleMark mark;
        std::shared_ptr<tcp::socket> sock;
        bool evicted = false;
    };
    using Handle = std::list<Entry>::iterator;

    explicit OpenConnections(size_t cap) : cap_(cap) {}

    // Whether a connection arriving now would be served, as far as can be told before it is accepted.
    bool mayAdmit() {
        std::lock_guard lock(mu_);
        return live() < cap_ || (evicting_ < kMaxEvicting && oldestIdle() != entries_.end());
    }

    // Registers sock as served, closing an idle connection when at the cap;
    // nothing when there is no room.
    std::optional<Handle> admit(std::shared_ptr<tcp::socket> sock) {
        std::lock_guard lock(mu_);
        if (live() >= cap_ && !evictOne()) return std::nullopt;
        entries_.emplace_back();
        entries_.back().sock = std::move(sock);
        return std::prev(entries_.end());
    }

    // Called by the connection's thread before its socket closes, so a
    // shutdown from here never reaches a descriptor that has been reused.
    void leave(Handle h) {
        std::lock_guard lock(mu_);
        if (h->evicted) --evicting_;
        entries_.erase(h);
    }

private:
    // Connections whose threads are still ending after they were closed to make room.
    static constexpr size_t kMaxEvicting = 64;

    size_t live() const { return entries_.size() - evicting_; }

    Handle oldestIdle() {
        Handle oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (!it->evicted && it->mark.isIdle() && (oldest == entries_.end() || it->mark.idleSince() < oldest->mark.idleSince()))
                oldest = it;
        return oldest;
    }

    bool evictOne() {
        if (evicting_ >= kMaxEvicting) return false;
        // One that turns busy meanwhile keeps its place; the next oldest is tried.
        for (Handle h; (h = oldestIdle()) != entries_.end();) {
            if (!h->mark.evict()) continue;
            h->evicted = true;
            ++evicting_;
            // Wakes its thread, which is waiting to read; it then sees the end and leaves.
            boost::system::error_code ec;
            h->sock->shutdown(tcp::socket::shutdown_both, ec);
            return true;
        }
        return false;
    }

    std::mutex mu_;
    std::list<Entry> entries_;
    size_t evicting_ = 0;
    const size_t cap_;
};

std::string busyAnswer() {
    HttpResponse res;
    writePlainError(res, 503, "server busy");
    setHeader(res, "Retry-After", "1");
    return closingAnswer(res);
}

}  // namespace

Result<void> serve(Listener& listener, const Router& router, const ServerLimits& limits) {
    static const std::string busy = busyAnswer();
    // Shared with the connection threads, which may outlive this call.
    auto open = std::make_shared<OpenConnections>(limits.maxConnections);
    std::optional<Refusals> refusals;
    try {
        refusals.emplace();
    } catch (const std::exception& e) {
        return Error{std::string("start the refusal thread: ") + e.what()};
    }
    // The acceptor doesn't block, so the cap is read after a connection has
    // arrived, not before a wait of unknown length.
    boost::system::error_code ec;
    listener.acceptor.non_blocking(true, ec);
    if (ec) return Error{"accept: " + ec.message()};
    const auto acceptorHandle = static_cast<std::intptr_t>(listener.acceptor.native_handle());
    for (;;) {
        if (waitForSocket(acceptorHandle, SocketWait::Readable, -1) == SocketReady::Failed)
            return Error{"accept: waiting for connections failed"};
        // Only this thread admits, so the room seen here is still there after the
        // accept, unless a connection turned busy meanwhile.
        const bool overCap = !open->mayAdmit();
        tcp::socket sock(overCap ? refusals->ioc : listener.ioc);
        listener.acceptor.accept(sock, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) {
            // Out of descriptors or an aborted handshake pass; anything else ends serving.
            if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
                ec == asio::error::no_buffer_space || ec == asio::error::interrupted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            return Error{"accept: " + ec.message()};
        }
        if (overCap) {
            answerAndClose(*refusals, std::move(sock), busy);
            continue;
        }
        sock.set_option(tcp::no_delay(true), ec);
        std::shared_ptr<tcp::socket> conn;
        std::optional<OpenConnections::Handle> entry;
        try {
            conn = std::make_shared<tcp::socket>(std::move(sock));
            entry = open->admit(conn);
            if (!entry) {
                answerAndCloseAccepted(*refusals, std::move(*conn), busy);
                continue;
            }
            std::thread([conn, open, h = *entry, &router, limits, port = listener.port] {
                try {
                    runConnection(*conn, router, port, limits, &h->mark);
                } catch (...) {
                    // A connection's failure ends that connection only.
                }
                open->leave(h);
                boost::system::error_code ignored;
                conn->close(ignored);
            }).detach();
        } catch (const std::exception&) {
            // No thread or memory to be had (a process or memory limit): this
            // connection is refused and serving goes on.
            if (entry) open->leave(*entry);
            answerAndCloseAccepted(*refusals, conn ? std::move(*conn) : std::move(sock), busy);
        }
    }
}

}  // namespace quorvel
