#pragma once
// Runs a program to its end, collecting both output streams.
#include <string>

#include "platform/process.h"
#include "platform/result.h"

namespace quorvel {

struct ChildRun {
    Result<int> exit = Error{"not run"};  // the exit code, or how it ended otherwise
    std::string out;
    std::string err;
};

// Pipes both streams and reads them at once, so neither can fill up.
Result<ChildRun> runCollecting(ChildCommand command);

}  // namespace quorvel
