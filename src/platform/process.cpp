#include "platform/process.h"

#include <string>

namespace quorvel {

// Built on the platform's start and wait, so it is the same everywhere.
Result<void> runProcess(const ChildCommand& command) {
    auto child = startProcess(command);
    if (!child) return child.error();
    auto code = waitProcess(*child);
    if (!code) return code.error();
    if (*code != 0) return Error{"exit status " + std::to_string(*code)};
    return {};
}

}  // namespace quorvel
