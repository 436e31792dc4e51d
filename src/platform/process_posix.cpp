#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/child_guard_posix.h"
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

namespace {

// Children start with the signal setup of a fresh program, not ours: we block
// SIGINT, SIGTERM and SIGHUP for the termination thread and ignore SIGPIPE,
// and a child (or the browser xdg-open starts) would otherwise ignore kill and logout.
void resetSignalsOnSpawn(posix_spawnattr_t& attr, short& flags) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

// A child with nobody between us: it and what it starts are on their own once
// started (a browser, a file manager).
Result<Process> spawnAlone(const ChildCommand& command, const std::string& program, std::vector<char*>& argv,
                           NativeHandle& outWrite, NativeHandle& errWrite) {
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

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    ScopeExit destroyAttr{[&] { posix_spawnattr_destroy(&attr); }};
    short flags = 0;
    resetSignalsOnSpawn(attr, flags);
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc != 0) return posixError("fork/exec", command.program, rc);
    Process p;
    p.pid.reset(pid);
    return p;
}

// A child below a guard of its own (child_guard_posix.h).
Result<Process> spawnGuarded(const ChildCommand& command, const std::string& program, std::vector<char*>& argv,
                             NativeHandle& outWrite, NativeHandle& errWrite) {
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return posixError("socketpair", "");
    NativeHandle ours(control[0]), guardEnd(control[1]);
    NativeHandle reportRead, reportWrite;
    if (auto r = openPipe(reportRead, reportWrite); !r) return r.error();

    GuardPlan plan;
    plan.path = program.c_str();
    plan.argv = argv.data();
    plan.envp = environ;
    plan.control = guardEnd.get();
    plan.report = reportWrite.get();
    plan.out = command.out == StdStream::Pipe ? outWrite.get() : -1;
    plan.err = command.err == StdStream::Pipe ? errWrite.get() : -1;
    plan.errToOut = command.err == StdStream::SameAsOut;

    const pid_t pid = ::fork();
    if (pid < 0) return posixError("fork", command.program);
    if (pid == 0) runChildGuard(plan);
    guardEnd.reset();
    reportWrite.reset();
    outWrite.reset();
    errWrite.reset();

    Process p;
    p.pid.reset(pid);
    p.control = std::move(ours);
    // Nothing to read once the child runs the program: its copy closed on exec.
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = ::read(reportRead.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == sizeof error) {
        (void)waitProcess(p);
        return posixError("fork/exec", command.program, error);
    }
    return p;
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

    // Made before any fork: the guard may not allocate.
    const std::string program = resolveProgram(command.program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    auto child = command.ownTree ? spawnGuarded(command, program, argv, outWrite, errWrite)
                                 : spawnAlone(command, program, argv, outWrite, errWrite);
    if (!child) return child.error();
    // The write ends close on return, so our reads end when the child's do.
    child->out = std::move(p.out);
    child->err = std::move(p.err);
    return child;
}

Result<ProcessTree> processTree(const Process& process) {
    ProcessTree tree;
    if (!process.control) return tree;
    const int fd = ::fcntl(process.control.get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return posixError("dup", "");
    tree.control.reset(fd);
    return tree;
}

void endProcessTree(const ProcessTree& tree) {
    // The guard takes any byte as the word; a full socket means it has one already.
    if (tree.control) (void)::send(tree.control.get(), "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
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
    if (process.control) (void)::send(process.control.get(), "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    else ::kill(process.pid.get(), SIGKILL);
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
