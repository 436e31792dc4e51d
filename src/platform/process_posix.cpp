#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "platform/posix_error.h"
#include "platform/process.h"

extern char** environ;

namespace quorvel {

Pipe::Pipe(Pipe&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}
Pipe::~Pipe() {
    if (fd >= 0) ::close(fd);
}

Process::Process(Process&& other) noexcept
    : pid(std::exchange(other.pid, -1)), out(std::move(other.out)), err(std::move(other.err)) {}
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        pid = std::exchange(other.pid, -1);
        out = std::move(other.out);
        err = std::move(other.err);
    }
    return *this;
}
Process::~Process() = default;

namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// A program name without a slash is looked up on PATH, as exec would.
std::string resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    std::string found = lookPath(program);
    return found.empty() ? program : found;
}

}  // namespace

Result<Process> startProcess(const ChildCommand& command) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
    };
    // O_CLOEXEC: no other child may inherit these ends.
    if (command.out == StdStream::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) return posixError("pipe", "");
    if (command.err == StdStream::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        closeAll();
        return posixError("pipe", "", e);
    }

    SpawnActions fa;
    posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (command.out == StdStream::Pipe)
        posix_spawn_file_actions_adddup2(&fa.actions, outPipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    if (command.err == StdStream::Pipe)
        posix_spawn_file_actions_adddup2(&fa.actions, errPipe[1], 2);
    else if (command.err == StdStream::SameAsOut)
        posix_spawn_file_actions_adddup2(&fa.actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
    // Sockets opened by libraries may lack close-on-exec; the child gets only 0, 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);

    const std::string program = resolveProgram(command.program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, nullptr, argv.data(), environ);
    if (outPipe[1] >= 0) ::close(std::exchange(outPipe[1], -1));
    if (errPipe[1] >= 0) ::close(std::exchange(errPipe[1], -1));
    if (rc != 0) {
        closeAll();
        return posixError("fork/exec", command.program, rc);
    }
    Process p;
    p.pid = pid;
    p.out.fd = outPipe[0];
    p.err.fd = errPipe[0];
    return p;
}

Result<size_t> readPipe(Pipe& pipe, char* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(pipe.fd, buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return posixError("read", "|0");
    }
}

Result<int> waitProcess(Process& process) {
    if (process.pid < 0) return Error{"wait: process not started"};
    int status = 0;
    for (;;) {
        if (::waitpid(process.pid, &status, 0) >= 0) break;
        if (errno != EINTR) return posixError("wait", "");
    }
    process.pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return Error{std::string("signal: ") + ::strsignal(WTERMSIG(status))};
    return Error{"wait: unknown status"};
}

Result<std::optional<int>> waitProcessFor(Process& process, std::chrono::milliseconds limit) {
    if (process.pid < 0) return Error{"wait: process not started"};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // WNOWAIT leaves the child to waitProcess, which reaps it and reads its status.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return posixError("wait", "");
        }
        if (info.si_pid == process.pid) {
            auto code = waitProcess(process);
            if (!code) return code.error();
            return std::optional<int>(*code);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    ::kill(process.pid, SIGKILL);
    (void)waitProcess(process);
    return std::optional<int>();
}

Result<void> startDetached(const ChildCommand& command) {
    ChildCommand quiet = command;
    quiet.out = StdStream::Null;
    quiet.err = StdStream::Null;
    auto child = startProcess(quiet);
    if (!child) return child.error();
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid = child->pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    child->pid = -1;
    return {};
}

}  // namespace quorvel
