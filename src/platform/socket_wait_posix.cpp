#include <poll.h>

#include <cerrno>

#include "platform/socket_wait.h"

namespace quorvel {

SocketReady waitForSocket(std::intptr_t socket, SocketWait what, int timeoutMs) {
    pollfd p{static_cast<int>(socket), static_cast<short>(what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
    const int n = ::poll(&p, 1, timeoutMs);
    // An interrupted wait reads as ready; the caller's next read or write says
    // would-block and it waits again for what is left of its limit.
    if (n < 0) return errno == EINTR ? SocketReady::Ready : SocketReady::Failed;
    return n == 0 ? SocketReady::TimedOut : SocketReady::Ready;
}

}  // namespace quorvel
