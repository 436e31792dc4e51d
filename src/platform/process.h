#pragma once
// Child processes, always started from an argument vector, never a shell line.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvel {

// SameAsOut (standard error only) writes into standard output's pipe, so the
// two streams keep the order in which the child wrote them.
enum class StdStream { Null, Pipe, SameAsOut };

struct ChildCommand {
    std::string program;
    std::vector<std::string> args;  // without argv[0]
    StdStream out = StdStream::Null;
    StdStream err = StdStream::Null;
    bool hideWindow = true;  // Windows: CREATE_NO_WINDOW
};

struct Pipe {
#ifdef _WIN32
    void* handle = nullptr;
#else
    int fd = -1;
#endif
    Pipe() = default;
    Pipe(Pipe&& other) noexcept;
    Pipe& operator=(Pipe&& other) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();
};

struct Process {
#ifdef _WIN32
    void* handle = nullptr;
#else
    int pid = -1;
#endif
    Pipe out;
    Pipe err;
    Process() = default;
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();  // reaps nothing and kills nothing; call waitProcess
};

Result<Process> startProcess(const ChildCommand& command);
// Reads what is available; 0 at the end of the stream.
Result<size_t> readPipe(Pipe& pipe, char* buf, size_t n);
// Waits for the end; the value is the exit code. A child killed by a signal
// gives an error such as "signal: killed".
Result<int> waitProcess(Process& process);
// Waits at most limit: the exit code, or nullopt when the child still ran at
// the limit, in which case it has been killed and reaped.
Result<std::optional<int>> waitProcessFor(Process& process, std::chrono::milliseconds limit);
// Start, wait, and turn a non-zero exit into the error "exit status N".
Result<void> runProcess(const ChildCommand& command);
// Starts without keeping a handle; the child is never waited for.
Result<void> startDetached(const ChildCommand& command);

}  // namespace quorvel
