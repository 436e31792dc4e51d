#pragma once
// A short tool run whose whole output is wanted as text, within a time limit.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "tools/stop_signal.h"

namespace quorvel {

inline constexpr size_t kMaxCapturedOutput = 1024 * 1024;

struct CapturedRun {
    std::optional<int> exitCode;  // nullopt: still running at the limit, so killed
    std::string output;           // as written, cut at kMaxCapturedOutput
    std::string lastLine;         // the last non-empty line, trimmed, also past the cut
};

// "5 minutes", "30 seconds", "250 ms": a time limit as the user reads it.
std::string describeLimit(std::chrono::milliseconds limit);

// Runs program with standard output captured and standard error as given:
// Null, or SameAsOut to capture both in the order written. Without a limit it
// runs until it ends; stop, when given, can end it (and what it started) early.
Result<CapturedRun> runCaptured(const std::string& program, std::vector<std::string> args, StdStream err,
                                std::optional<std::chrono::milliseconds> limit, StopSignal* stop = nullptr);

}  // namespace quorvel
