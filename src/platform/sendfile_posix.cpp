#include "platform/sendfile.h"

#ifdef __linux__
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <algorithm>

#include "platform/posix_error.h"
#endif

namespace quorvel {

#ifdef __linux__

namespace {

// Blocks SIGPIPE on this thread while alive; a SIGPIPE raised by a write to a
// closed peer is swallowed, so a vanished client can't end the process.
struct PipeSignalBlock {
    sigset_t pipe{};
    sigset_t previous{};
    bool alreadyPending = false;

    PipeSignalBlock() {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &previous);
        sigset_t pending;
        sigemptyset(&pending);
        alreadyPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    void swallow() const {
        if (alreadyPending) return;
        const timespec noWait{};
        while (sigtimedwait(&pipe, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }
    ~PipeSignalBlock() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;
};

// The kernel moves at most this much per call.
constexpr uint64_t kMaxChunk = 0x7ffff000;

}  // namespace

Result<uint64_t> sendFileRange(std::intptr_t socket, File& file, uint64_t offset, uint64_t length, int stallTimeoutMs) {
    const int out = static_cast<int>(socket);
    PipeSignalBlock guard;
    uint64_t sent = 0;
    while (sent < length) {
        off_t at = static_cast<off_t>(offset + sent);
        const ssize_t n = ::sendfile(out, file.fd.get(), &at, static_cast<size_t>(std::min(length - sent, kMaxChunk)));
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0) break;  // the file ended early
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN) {
            pollfd p{out, POLLOUT, 0};
            const int ready = ::poll(&p, 1, stallTimeoutMs);
            if (ready < 0 && errno != EINTR) return posixError("poll", "", errno);
            if (ready == 0) return Error{"sendfile " + file.path + ": the peer took nothing for " +
                                         std::to_string(stallTimeoutMs) + " ms"};
            continue;
        }
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) break;  // no kernel path for this pair
        if (err == EPIPE) guard.swallow();
        return posixError("sendfile", file.path, err);
    }
    return sent;
}

#else

Result<uint64_t> sendFileRange(std::intptr_t, File&, uint64_t, uint64_t, int) { return uint64_t{0}; }

#endif

}  // namespace quorvel
