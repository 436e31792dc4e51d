// makeZip from the command line: zip_tool ARCHIVE SOURCE...; prints the error.
// The tests run it under a file-size limit, where writes fail as on a full disk.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "job/zip.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // With the signal ignored, a write past the limit fails with EFBIG instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc < 2) {
        std::fputs("usage: zip_tool ARCHIVE SOURCE...\n", stderr);
        return 2;
    }
    const std::vector<std::string> sources(argv + 2, argv + argc);
    auto r = quorvel::makeZip(argv[1], sources);
    if (!r) {
        std::fputs(r.error().message.c_str(), stdout);
        return 1;
    }
    return 0;
}
