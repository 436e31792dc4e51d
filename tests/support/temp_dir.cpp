/*
 * TempDir owns a fresh folder made by makeUniqueTempDir and deletes it with everything in it. The
 * file and shell helpers beside it read, write and run things for tests.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"

namespace quorvel::test {

TempDir::TempDir() {
    auto dir = makeUniqueTempDir("quorvel-test-");
    // Failure throws the error's message, so a test stops before using an empty path.
    if (!dir) throw std::runtime_error(dir.error().message);
    path = *dir;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Giving the owner full rights on the top folder lets remove_all proceed after a test took
    // them away. The error_code keeps the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

// A missing file reads as "".
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Reads until end of stream, and the command's exit status is discarded.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace quorvel::test
