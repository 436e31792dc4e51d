#include "platform/child_guard_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace quorvel {

namespace {

// Everything here runs after fork() in a copy of a program with other threads:
// only system calls, no allocation, no locks, nothing that may throw.

void report(int fd, int error) noexcept {
    if (fd < 0) return;
    const char* bytes = reinterpret_cast<const char*>(&error);
    size_t left = sizeof error;
    while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        left -= static_cast<size_t>(n);
    }
}

void closeRange(unsigned first, unsigned last) noexcept {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    // Kernels before 5.9: close what the descriptor table can hold.
    rlimit limit{};
    unsigned end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<unsigned>(limit.rlim_cur) : 65536;
    if (last < end) end = last + 1;
    for (unsigned fd = first; fd < end; ++fd) (void)::close(static_cast<int>(fd));
}

// Closes every descriptor from 3 on but those in keep (-1 entries ignored).
void closeAllExcept(int* keep, int n) noexcept {
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
            const int t = keep[j];
            keep[j] = keep[j - 1];
            keep[j - 1] = t;
        }
    unsigned next = 3;
    for (int i = 0; i < n; ++i) {
        if (keep[i] < static_cast<int>(next)) continue;
        closeRange(next, static_cast<unsigned>(keep[i]) - 1);
        next = static_cast<unsigned>(keep[i]) + 1;
    }
    closeRange(next, ~0U);
}

[[nodiscard]] bool parseNumber(const char*& p, const char* end, long& value) noexcept {
    if (p == end || *p < '0' || *p > '9') return false;
    value = 0;
    while (p != end && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    return true;
}

// A process's parent and whether it still runs (not a zombie), from /proc/PID/stat.
[[nodiscard]] bool readParent(long pid, long& parent, bool& running) noexcept {
    char path[48] = "/proc/";
    char digits[24];
    int n = 0;
    for (long v = pid; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    char* w = path + 6;
    while (n > 0) *w++ = digits[--n];
    const char tail[] = "/stat";
    for (const char* t = tail; *t;) *w++ = *t++;
    *w = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got <= 0) return false;
    // "PID (NAME) STATE PARENT ...": the name may hold anything, so the last ')' ends it.
    const char* end = buf + got;
    const char* p = end;
    while (p != buf && p[-1] != ')') --p;
    if (p == buf || end - p < 4) return false;
    const char state = p[1];
    p += 3;
    if (!parseNumber(p, end, parent)) return false;
    running = state != 'Z' && state != 'X';
    return true;
}

constexpr int kMaxTree = 4096;

// Every running process below root. Orphans below it are reparented to root,
// its subreaper, so following parents from root finds all of them.
int findDescendants(long root, long* found) noexcept {
    long tree[kMaxTree];
    bool running[kMaxTree];
    int size = 0;
    tree[size] = root;
    running[size++] = false;
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    // Children usually have higher numbers than their parents, so one pass
    // mostly finds all; another pass follows what the first missed.
    for (bool grew = true; grew && size < kMaxTree;) {
        grew = false;
        (void)::lseek(dir, 0, SEEK_SET);
        alignas(8) char buf[8192];
        for (;;) {
            const ssize_t got = ::getdents64(dir, buf, sizeof buf);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                const char* nameEnd = name;
                while (*nameEnd) ++nameEnd;
                long pid = 0;
                if (!parseNumber(name, nameEnd, pid) || name != nameEnd) continue;
                bool known = false;
                for (int i = 0; i < size && !known; ++i) known = tree[i] == pid;
                if (known) continue;
                long parent = 0;
                bool alive = false;
                if (!readParent(pid, parent, alive)) continue;
                bool below = false;
                for (int i = 0; i < size && !below; ++i) below = tree[i] == parent;
                if (!below || size == kMaxTree) continue;
                tree[size] = pid;
                running[size++] = alive;
                grew = true;
            }
        }
    }
    ::close(dir);
    int count = 0;
    for (int i = 1; i < size; ++i)
        if (running[i]) found[count++] = tree[i];
    return count;
}

// Kills every descendant, again and again while any runs: a process may start
// another between our look and our kill.
// childGroup: the child's group while the child is unreaped (its number can't
// be reused yet), else 0.
void endDescendants(long self, pid_t childGroup) noexcept {
    if (childGroup > 0) (void)::kill(-childGroup, SIGKILL);  // reaches the group even if /proc can't be read
    long found[kMaxTree];
    for (int round = 0; round < 500; ++round) {
        const int n = findDescendants(self, found);
        if (n == 0) return;
        for (int i = 0; i < n; ++i) (void)::kill(static_cast<pid_t>(found[i]), SIGKILL);
        const timespec pause{0, 1000000};
        (void)::nanosleep(&pause, nullptr);
    }
}

void resetSignals() noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        (void)::sigaction(sig, &dfl, nullptr);  // the C library's own signals refuse; that is fine
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Gives fd the number target and clears its close-on-exec flag.
[[nodiscard]] bool place(int fd, int target) noexcept {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

[[noreturn]] void startChild(const GuardPlan& plan, pid_t guard) noexcept {
    (void)::setpgid(0, 0);
    // Should the guard itself be killed, the child goes with it.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(127);
    resetSignals();
    // Out of the way of 0, 1 and 2 first, so no placing overwrites another.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = ::fcntl(plan.out >= 0 ? plan.out : devNull, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(plan.errToOut ? out : plan.err >= 0 ? plan.err : devNull, F_DUPFD_CLOEXEC, 3);
    const int in = ::fcntl(devNull, F_DUPFD_CLOEXEC, 3);
    if (devNull < 0 || out < 0 || err < 0 || in < 0 || !place(in, 0) || !place(out, 1) || !place(err, 2)) {
        report(plan.report, errno);
        ::_exit(127);
    }
    int keep[] = {plan.report};
    closeAllExcept(keep, 1);
    ::execve(plan.path, plan.argv, plan.envp);
    report(plan.report, errno);
    ::_exit(127);
}

// Ends the guard as the child ended: the same exit code, or the same signal.
[[noreturn]] void endAs(int status) noexcept {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const rlimit noCore{0, 0};
        (void)::setrlimit(RLIMIT_CORE, &noCore);  // the child dumped its core already, if any
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        (void)::sigaction(sig, &dfl, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        (void)::kill(::getpid(), sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

void runChildGuard(const GuardPlan& plan) noexcept {
    int keep[] = {plan.control, plan.report, plan.out, plan.err};
    closeAllExcept(keep, 4);
    // Apart from the process group: a Ctrl+C at the terminal is the program's to handle.
    (void)::setpgid(0, 0);
    // Ended only by its program (or SIGKILL): a stray signal must not orphan the tree.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) (void)::sigaction(sig, &ignore, nullptr);
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    (void)::sigprocmask(SIG_BLOCK, &childSignal, nullptr);
    const int ended = ::signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (ended < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(plan.report, errno);
        ::_exit(127);
    }

    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        report(plan.report, errno);
        ::_exit(127);
    }
    if (child == 0) startChild(plan, self);
    // The child holds its own copies; ours would keep the program's reads from ending.
    for (int fd : {plan.report, plan.out, plan.err})
        if (fd >= 0) (void)::close(fd);

    int status = 0;
    bool told = false;
    bool childEnded = false;
    while (!childEnded) {
        pollfd waits[2] = {{told ? -1 : plan.control, POLLIN, 0}, {ended, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;  // then end the tree and go
        if (waits[0].revents != 0) {
            told = true;  // a byte or the end: either way the tree ends
            endDescendants(self, child);
        }
        if (waits[1].revents != 0) {
            signalfd_siginfo info;
            while (::read(ended, &info, sizeof info) > 0) {
            }
        }
        for (;;) {
            int st = 0;
            const pid_t done = ::waitpid(-1, &st, WNOHANG);
            if (done <= 0) break;
            if (done == child) {
                status = st;
                childEnded = true;
            }
        }
    }
    endDescendants(self, childEnded ? 0 : child);
    for (;;) {
        int st = 0;
        const pid_t done = ::waitpid(-1, &st, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) break;
        if (done == child && !childEnded) {
            status = st;
            childEnded = true;
        }
    }
    endAs(status);
}

}  // namespace quorvel
