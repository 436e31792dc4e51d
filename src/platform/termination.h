#pragma once
#include <functional>

namespace quorvel {

// Calls onRequest once, on a thread of its own, when the user or the system
// asks the program to end (Ctrl+C, SIGINT, SIGTERM, SIGHUP, closing the
// console window, logging off), then ends the process. Call it first in main,
// before any thread starts: on POSIX those signals are taken from every thread.
void onTerminationRequest(std::function<void()> onRequest);

}  // namespace quorvel
