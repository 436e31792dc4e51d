#pragma once
// A private folder for one test, removed with everything in it at the end,
// and environment variables set for the length of a scope.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct ScratchDir {
    std::string root;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// Sets (or with nullopt removes) a variable and restores the old state at the end.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Sends this process's standard output to the null device for a scope, for
// tests whose log lines (echoed by addLog) would run to megabytes.
struct SilencedStdout {
    int saved = -1;
    SilencedStdout();
    ~SilencedStdout();
    SilencedStdout(const SilencedStdout&) = delete;
    SilencedStdout& operator=(const SilencedStdout&) = delete;
};

std::string readFileBytes(const std::string& path);

}  // namespace quorvel
