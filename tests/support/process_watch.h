#pragma once
// Whether a process still runs, read from /proc: for tests that check that a
// program's children end with it.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quorvel::test {

// Alive and not a zombie waiting for a parent that is gone.
inline bool processAlive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// True once pid has ended, false when it still runs after within.
inline bool processEndsWithin(long pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (processAlive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quorvel::test
