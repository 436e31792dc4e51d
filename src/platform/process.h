#pragma once
// Child processes, always started from an argument vector, never a shell line.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvel {

enum class StdStream { Null, Pipe };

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
// Start, wait, and turn a non-zero exit into the error "exit status N".
Result<void> runProcess(const ChildCommand& command);
// Starts without keeping a handle; the child is never waited for.
Result<void> startDetached(const ChildCommand& command);

}  // namespace quorvel
