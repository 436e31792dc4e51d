#pragma once
// The guard: a process of ours between the program and each child it starts
// with a tree of its own. It is a child subreaper, so everything the child
// starts stays below it, also what leaves the process group with setsid().
// It ends that whole tree (every descendant, found through /proc, each killed)
// when the program writes a byte to its control socket (a stop), when that
// socket closes (the program ended, however it ended, SIGKILL included), and
// when the child itself ends (nothing it started outlives it). It then exits
// as the child did, so waiting for the guard is waiting for the child.
//
// The guard is forked, not executed: it must run only system calls, never
// allocate or lock, since the program that forked it has other threads.
#include <sys/types.h>

namespace quorvel {

struct GuardPlan {
    const char* path = nullptr;  // the program to execute, already looked up
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int control = -1;  // the guard's end of the control socket
    int report = -1;   // close-on-exec pipe: errno when the child could not start
    int out = -1;      // the child's standard output; -1 for the null device
    int err = -1;      // the child's standard error; -1 for the null device
    bool errToOut = false;
};

// Runs in the forked child; never returns.
[[noreturn]] void runChildGuard(const GuardPlan& plan) noexcept;

}  // namespace quorvel
