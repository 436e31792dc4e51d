#include "support/fake_ytdlp.h"

#include <cstdlib>

#include "support/test_env.h"

namespace quorvel {

std::vector<std::vector<std::string>> readFakeArgvLog(const std::string& path) {
    const std::string text = test::readFile(path);
    std::vector<std::vector<std::string>> runs;
    size_t pos = 0;
    auto readNumber = [&](char end) {
        const size_t stop = text.find(end, pos);
        const size_t n = static_cast<size_t>(std::strtoull(text.substr(pos, stop - pos).c_str(), nullptr, 10));
        pos = stop + 1;
        return n;
    };
    while (pos < text.size()) {
        // The count read from the head line sizes the vector, and each slot is then filled by one
        // length-prefixed argument.
        std::vector<std::string> args(readNumber('\n'));
        for (auto& a : args) {
            const size_t len = readNumber(':');
            a = text.substr(pos, len);
            pos += len + 1;  // the line feed
        }
        runs.push_back(std::move(args));
    }
    return runs;
}

}  // namespace quorvel
