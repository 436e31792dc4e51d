#pragma once
// Serves a folder over HTTP on 127.0.0.1 with Python's http.server.
#include <cstdint>
#include <string>

namespace quorvel::test {

struct FileServer {
    int pid = -1;
    uint16_t port = 0;
    explicit FileServer(const std::string& dir);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
};

// Makes a small H.264/AAC MP4 with ffmpeg's test sources; crf sets its size.
bool makeTestVideo(const std::string& path, double seconds, int crf, const std::string& size = "320x240");

}  // namespace quorvel::test
