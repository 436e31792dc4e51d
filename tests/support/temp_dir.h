#pragma once
#include <string>

namespace quorvel::test {

// A fresh folder under the system temp folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

std::string readFile(const std::string& path);
// What a shell command writes on standard output (empty when it cannot start).
std::string commandOutput(const std::string& command);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

}  // namespace quorvel::test
