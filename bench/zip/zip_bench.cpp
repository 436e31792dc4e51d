// quorvel_zip_bench [--threads N] [--chunk BYTES] [--policy probe|store|deflate] ARCHIVE SOURCE...
// A SOURCE of the form @FILE names a file that lists one source per line.
// Prints the seconds makeZip took; zip_bench.py measures time and memory from outside.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "job/zip_tuning.h"

int main(int argc, char** argv) {
    using namespace quorvel;
    ZipTuning tuning;
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    // Options are read as flag and value pairs while an argument starts with "--" and has one
    // after it; the first other argument is the archive, so a lone trailing "--x" becomes the
    // archive name.
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        const std::string& value = args[i + 1];
        if (args[i] == "--threads") {
            tuning.threads = static_cast<unsigned>(std::stoul(value));
        } else if (args[i] == "--chunk") {
            tuning.chunkSize = std::stoul(value);
        } else if (args[i] == "--policy") {
            // Any value other than "store" or "deflate" selects Probe, without an error.
            tuning.policy = value == "store" ? ChunkPolicy::StoreAll
                            : value == "deflate" ? ChunkPolicy::DeflateAll
                                                 : ChunkPolicy::Probe;
        } else {
            std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
            return 2;
        }
    }
    // Reached when only options were given, so there is no archive.
    if (i >= args.size()) {
        std::fputs("usage: quorvel_zip_bench [--threads N] [--chunk BYTES] [--policy probe|store|deflate] ARCHIVE SOURCE...\n", stderr);
        return 2;
    }
    const std::string archive = args[i++];
    std::vector<std::string> sources;
    for (; i < args.size(); ++i) {
        // Each non-empty line of the list file is one source; a list file that cannot be opened
        // adds none.
        if (args[i].rfind('@', 0) == 0) {
            std::ifstream list(args[i].substr(1));
            for (std::string line; std::getline(list, line);) {
                if (!line.empty()) sources.push_back(line);
            }
        } else {
            sources.push_back(args[i]);
        }
    }
    // Only makeZipTuned is timed, and the seconds are printed on standard output only when it
    // succeeds.
    const auto start = std::chrono::steady_clock::now();
    auto r = makeZipTuned(archive, sources, tuning);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message.c_str());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
