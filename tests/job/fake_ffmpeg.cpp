// A stand-in encoder for tests. It takes the encoder's command line, reads the
// input after "-i" and writes the last argument, whose size depends on
// FAKE_FFMPEG_MODE:
//   smaller (default)  half the input's size (at least 1 byte less)
//   equal              the input's size
//   larger             the input's size plus 100 bytes
//   fail               writes nothing, prints two lines and an empty one on
//                      standard error ("fake: trying" then "Unknown encoder
//                      'libx264'") and exits with status 1
//   hang               writes part of the output and its process id to the
//                      file FAKE_FFMPEG_PIDFILE names, then waits a minute
// When FAKE_FFMPEG_ARGS names a file, the arguments are appended to it, one per
// line, as UTF-8.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/tool_main.h"

namespace {

long currentPid() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

int toolMain(const std::vector<std::string>& args) {
    if (const char* log = std::getenv("FAKE_FFMPEG_ARGS")) {
        std::ofstream out(fsPath(log), std::ios::app | std::ios::binary);
        for (const std::string& a : args) out << a << '\n';
    }
    std::string input;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-i") input = args[i + 1];
    if (args.empty() || input.empty()) return 2;
    const std::string mode = std::getenv("FAKE_FFMPEG_MODE") ? std::getenv("FAKE_FFMPEG_MODE") : "smaller";
    if (mode == "fail") {
        std::fputs("fake: trying\nUnknown encoder 'libx264'\n\n", stderr);
        return 1;
    }
    if (mode == "hang") {
        std::ofstream(fsPath(args.back()), std::ios::binary) << "partial";
        if (const char* pidFile = std::getenv("FAKE_FFMPEG_PIDFILE")) std::ofstream(fsPath(pidFile)) << currentPid();
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }

    std::ifstream in(fsPath(input), std::ios::binary);
    if (!in) return 1;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t size = data.size();
    if (mode == "smaller") size = size > 1 ? size / 2 : 0;
    if (mode == "larger") size += 100;
    std::ofstream out(fsPath(args.back()), std::ios::binary | std::ios::trunc);
    out << std::string(size, 'c');
    return out ? 0 : 1;
}
