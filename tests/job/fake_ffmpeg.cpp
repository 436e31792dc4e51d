// A stand-in encoder for tests. It takes the encoder's command line, reads the
// input after "-i" and writes the last argument, whose size depends on
// FAKE_FFMPEG_MODE:
//   smaller (default)  half the input's size (at least 1 byte less)
//   equal              the input's size
//   larger             the input's size plus 100 bytes
//   fail               writes nothing and exits with status 1
// When FAKE_FFMPEG_ARGS names a file, the arguments are appended to it, one per line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FAKE_FFMPEG_ARGS")) {
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    std::string input;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-i") input = argv[i + 1];
    if (argc < 2 || input.empty()) return 2;
    const std::string mode = std::getenv("FAKE_FFMPEG_MODE") ? std::getenv("FAKE_FFMPEG_MODE") : "smaller";
    if (mode == "fail") return 1;

    std::ifstream in(input, std::ios::binary);
    if (!in) return 1;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t size = data.size();
    if (mode == "smaller") size = size > 1 ? size / 2 : 0;
    if (mode == "larger") size += 100;
    std::ofstream out(argv[argc - 1], std::ios::binary | std::ios::trunc);
    out << std::string(size, 'c');
    return out ? 0 : 1;
}
