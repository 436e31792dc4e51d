#pragma once
// A small HTTP server on 127.0.0.1 that serves fixed files at a limited rate,
// so a client's progress can be watched. Unknown paths get 404. The rate holds
// for each connection, so a client that fetches fragments one by one is slowed
// on every one of them.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

struct ServedFile {
    std::string path;  // e.g. "/clip.mp4"
    std::string contentType;
    std::string body;
};

struct SlowHttpServerState;

struct SlowHttpServer {
    std::shared_ptr<SlowHttpServerState> state;
    unsigned short port = 0;
    std::thread acceptor;

    SlowHttpServer(std::vector<ServedFile> files, size_t bytesPerSecond);
    ~SlowHttpServer();
    SlowHttpServer(const SlowHttpServer&) = delete;
    SlowHttpServer& operator=(const SlowHttpServer&) = delete;
};

// Every file directly in dir, served at "/<name>" with a type chosen by its extension.
std::vector<ServedFile> servedFolder(const std::string& dir);

// "http://127.0.0.1:PORT" followed by path.
std::string serverUrl(const SlowHttpServer& server, const std::string& path);

}  // namespace quorvel
