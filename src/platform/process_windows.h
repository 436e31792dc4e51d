#pragma once
// Windows-only entry for callers that must write the command line themselves
// (cmd.exe splits its line by its own rules, not the C runtime's).
#include <string>

#include "platform/result.h"

namespace quorvel {

// commandLine starts with the program name, which Windows searches for in the
// executable's own folder, the working folder, the system folders and PATH.
Result<void> startDetachedCommandLine(const std::string& commandLine, bool hideWindow);

}  // namespace quorvel
