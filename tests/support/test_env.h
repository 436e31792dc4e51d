#pragma once
// Environment variables set for the length of a scope, and a silenced
// standard output; the private folder itself is TempDir.
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace quorvel {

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

}  // namespace quorvel
