#pragma once
// Child processes, always started from an argument vector, never a shell line.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_handle.h"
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
    // The child and everything it starts form a tree that endProcessTree ends
    // as a whole, and that also ends when we end, however we end: on Windows a
    // kill-on-close Job Object; on Linux a small guard process between us and
    // the child (see child_guard_posix.h).
    bool ownTree = true;
};

struct Pipe {
#ifdef _WIN32
    NativeHandle handle;
#else
    NativeHandle fd;
#endif
};

#ifndef _WIN32
// A pid holds nothing to close: dropping one leaves the child alone, and only
// waitProcess reaps it. Owning it just keeps a moved-from Process from waiting.
inline void forgetChild(int) noexcept {}
using ChildPid = UniqueHandle<int, forgetChild, -1>;
#endif

// Dropping a Process reaps nothing; call waitProcess. Dropping one started
// with ownTree ends whatever is left of its tree.
struct Process {
#ifdef _WIN32
    NativeHandle handle;
    NativeHandle job;
#else
    ChildPid pid;  // with ownTree, the guard's: it ends as the child ended
    NativeHandle control;  // with ownTree: a byte or its closing ends the tree
#endif
    Pipe out;
    Pipe err;
};

// What another thread needs to end a child's tree while its owner waits on it.
struct ProcessTree {
#ifdef _WIN32
    NativeHandle job;  // a handle of its own on the child's Job Object
#else
    NativeHandle control;  // a descriptor of its own on the guard's control socket
#endif
};

// Empty for a child started without ownTree.
Result<ProcessTree> processTree(const Process& process);
// Ends every process of the tree at once; ending an empty or finished tree is no error.
void endProcessTree(const ProcessTree& tree);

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
