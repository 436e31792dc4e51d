/*
 * Starts python3's http.server on loopback to serve a folder, reading the banner from its stdout
 * to learn the port the system chose. The destructor kills and reaps the server. makeTestVideo
 * renders an H.264 and AAC clip from ffmpeg's test sources through the shell.
 */
#include "support/file_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace quorvel::test {

FileServer::FileServer(const std::string& dir) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // "Serving HTTP on 127.0.0.1 port 41234 (...)"
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    const auto at = line.find(" port ");
    // When no " port " text is found, port keeps its initial value.
    if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(line.substr(at + 6)));
}

FileServer::~FileServer() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
    }
}

bool makeTestVideo(const std::string& path, double seconds, int crf, const std::string& size) {
    // std::to_string on a double always gives six decimals, so 2 seconds becomes "2.000000".
    const std::string d = std::to_string(seconds);
    const std::string cmd = "ffmpeg -y -loglevel error -f lavfi -i testsrc2=duration=" + d + ":size=" + size +
                            ":rate=25 -f lavfi -i sine=frequency=440:duration=" + d +
                            " -c:v libx264 -preset ultrafast -crf " + std::to_string(crf) +
                            " -pix_fmt yuv420p -c:a aac -shortest '" + path + "' </dev/null";
    // The result is true only when the shell reports exit status zero.
    return std::system(cmd.c_str()) == 0;
}

}  // namespace quorvel::test
