#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/posix_error.h"
#include "platform/process.h"

extern char** environ;

namespace quorvel {

namespace {

// A program name without a slash is looked up on PATH, as exec would.
std::string resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    std::string found = lookPath(program);
    return found.empty() ? program : found;
}

// Both ends close-on-exec: no other child may inherit them.
Result<void> openPipe(NativeHandle& readEnd, NativeHandle& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return posixError("pipe", "");
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return {};
}

}  // namespace

Result<Process> startProcess(const ChildCommand& command) {
    Process p;
    NativeHandle outWrite, errWrite;
    if (command.out == StdStream::Pipe) {
        if (auto r = openPipe(p.out.fd, outWrite); !r) return r.error();
    }
    if (command.err == StdStream::Pipe) {
        if (auto r = openPipe(p.err.fd, errWrite); !r) return r.error();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    ScopeExit destroyActions{[&] { posix_spawn_file_actions_destroy(&actions); }};
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (command.out == StdStream::Pipe)
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (command.err == StdStream::Pipe)
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    else if (command.err == StdStream::SameAsOut)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Sockets opened by libraries may lack close-on-exec; the child gets only 0, 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    const std::string program = resolveProgram(command.program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    ScopeExit destroyAttr{[&] { posix_spawnattr_destroy(&attr); }};
    if (command.ownTree) {
        // A group of its own, led by the child: one kill(-group) ends its whole tree.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc != 0) return posixError("fork/exec", command.program, rc);
    // The write ends close on return, so our reads end when the child's do.
    p.pid.reset(pid);
    p.ownTree = command.ownTree;
    return p;
}

Result<ProcessTree> processTree(const Process& process) {
    ProcessTree tree;
    if (process.ownTree && process.pid) tree.group = process.pid.get();
    return tree;
}

void endProcessTree(const ProcessTree& tree) {
    if (tree.group > 0) (void)::kill(-tree.group, SIGKILL);
}

Result<size_t> readPipe(Pipe& pipe, char* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(pipe.fd.get(), buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return posixError("read", "|0");
    }
}

Result<int> waitProcess(Process& process) {
    if (!process.pid) return Error{"wait: process not started"};
    int status = 0;
    for (;;) {
        if (::waitpid(process.pid.get(), &status, 0) >= 0) break;
        if (errno != EINTR) return posixError("wait", "");
    }
    process.pid.reset();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return Error{std::string("signal: ") + ::strsignal(WTERMSIG(status))};
    return Error{"wait: unknown status"};
}

Result<std::optional<int>> waitProcessFor(Process& process, std::chrono::milliseconds limit) {
    if (!process.pid) return Error{"wait: process not started"};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // WNOWAIT leaves the child to waitProcess, which reaps it and reads its status.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(process.pid.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return posixError("wait", "");
        }
        if (info.si_pid == process.pid.get()) {
            auto code = waitProcess(process);
            if (!code) return code.error();
            return std::optional<int>(*code);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // The whole tree when it has one, else the child alone.
    ::kill(process.ownTree ? -process.pid.get() : process.pid.get(), SIGKILL);
    (void)waitProcess(process);
    return std::optional<int>();
}

Result<void> startDetached(const ChildCommand& command) {
    ChildCommand quiet = command;
    quiet.out = StdStream::Null;
    quiet.err = StdStream::Null;
    quiet.ownTree = false;  // a browser or file manager outlives us
    auto child = startProcess(quiet);
    if (!child) return child.error();
    // Reap it in the background so it never lingers as a zombie.
    const pid_t pid = child->pid.release();
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: a zombie until the program ends is the lesser harm.
        int status = 0;
        (void)::waitpid(pid, &status, WNOHANG);
    }
    return {};
}

}  // namespace quorvel
