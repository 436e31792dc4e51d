/*
 * Serves fixed files on loopback with one thread per connection, pacing each response body. The
 * constructor binds to a system-chosen port and starts an accept thread. Each accepted socket gets
 * its own thread, which reads the request head, matches the target exactly and writes the body in
 * timed pieces. The state is held through shared_ptr so every thread keeps it alive. The
 * destructor sets stopping, wakes the accept, shuts the sockets down and joins all threads.
 */
#include "support/slow_http_server.h"

#include <utility>  // asio 1.74 uses std::exchange without it

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>

namespace quorvel {

namespace asio = boost::asio;
using asio::ip::tcp;

// stopping is read by every thread without the lock. sockets is kept so the destructor can shut
// down connections that are still writing.
struct SlowHttpServerState {
    std::vector<ServedFile> files;
    size_t bytesPerSecond = 0;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<bool> stopping{false};
    std::mutex mu;  // guards the two lists below
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::thread> connections;
};

namespace {

// Only the request head is read, and any request body is ignored. The target is compared with its
// query included, so "/clip.mp4?x=1" gets 404. With duplicate paths the last one wins.
void serve(SlowHttpServerState& st, tcp::socket& socket) {
    boost::system::error_code ec;
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n\r\n", ec);
    if (ec) return;
    std::istream in(&request);
    std::string method, target;
    in >> method >> target;

    const ServedFile* file = nullptr;
    for (const auto& f : st.files)
        if (f.path == target) file = &f;
    if (!file) {
        const std::string notFound =
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        asio::write(socket, asio::buffer(notFound), ec);
        return;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + file->contentType +
                             "\r\nContent-Length: " + std::to_string(file->body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(head), ec);
    if (ec || method == "HEAD") return;
    // Twenty pieces a second make the rate.
    const size_t piece = std::max<size_t>(1, st.bytesPerSecond / 20);
    // Checking stopping on every piece keeps the destructor from waiting for a whole file.
    for (size_t sent = 0; sent < file->body.size() && !st.stopping; sent += piece) {
        asio::write(socket, asio::buffer(file->body.data() + sent, std::min(piece, file->body.size() - sent)), ec);
        if (ec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// stopping is checked after accept so the destructor's waking connection is not served. The lock
// keeps the two lists consistent with the destructor's swap.
void acceptLoop(std::shared_ptr<SlowHttpServerState> st) {
    while (!st->stopping) {
        auto socket = std::make_shared<tcp::socket>(st->io);
        boost::system::error_code ec;
        st->acceptor.accept(*socket, ec);
        if (ec || st->stopping) return;
        std::lock_guard lock(st->mu);
        st->sockets.push_back(socket);
        st->connections.emplace_back([st, socket] {
            serve(*st, *socket);
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        });
    }
}

}  // namespace

// Port 0 lets the system choose. Failures in open, bind or listen throw from the constructor. The
// thread starts only after port is set.
SlowHttpServer::SlowHttpServer(std::vector<ServedFile> files, size_t bytesPerSecond)
    : state(std::make_shared<SlowHttpServerState>()) {
    state->files = std::move(files);
    state->bytesPerSecond = bytesPerSecond;
    const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
    state->acceptor.open(loopback.protocol());
    state->acceptor.bind(loopback);
    state->acceptor.listen();
    port = state->acceptor.local_endpoint().port();
    acceptor = std::thread(acceptLoop, state);
}

// stopping must be set before the waking connection so acceptLoop returns on it. Joining the
// acceptor first means no connection is added after the lists are taken. Shutting down the sockets
// makes blocked writes fail, so their threads end.
SlowHttpServer::~SlowHttpServer() {
    state->stopping = true;
    {
        // Wakes the blocked accept.
        boost::system::error_code ignored;
        tcp::socket poke(state->io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ignored);
    }
    acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(state->mu);
        for (auto& s : state->sockets) {
            boost::system::error_code ignored;
            s->shutdown(tcp::socket::shutdown_both, ignored);
        }
        connections.swap(state->connections);
    }
    for (auto& t : connections) t.join();
}

// Only regular files directly in dir are served. Extensions match exactly and with case, so ".MP4"
// is served as application/octet-stream. The order follows directory_iterator, which is
// unspecified.
std::vector<ServedFile> servedFolder(const std::string& dir) {
    static const std::vector<std::pair<std::string, std::string>> types = {
        {".mpd", "application/dash+xml"}, {".m3u8", "application/vnd.apple.mpegurl"},
        {".m4s", "video/iso.segment"},    {".ts", "video/mp2t"},
        {".mp4", "video/mp4"},            {".html", "text/html; charset=utf-8"},
    };
    std::vector<ServedFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir))) {
        if (!entry.is_regular_file()) continue;
        std::string type = "application/octet-stream";
        for (const auto& [ext, name] : types)
            if (entry.path().extension() == ext) type = name;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        const auto name = entry.path().filename().u8string();
        files.push_back({"/" + std::string(name.begin(), name.end()), type, body.str()});
    }
    return files;
}

// path is appended as is, so it should start with "/".
std::string serverUrl(const SlowHttpServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.port) + path;
}

}  // namespace quorvel
