/*
 * WSAPoll form of waitForSocket, for one socket.
 */
#include <winsock2.h>

#include "platform/socket_wait.h"

namespace quorvel {

SocketReady waitForSocket(std::intptr_t socket, SocketWait what, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(socket);
    p.events = what == SocketWait::Readable ? POLLRDNORM : POLLWRNORM;
    const int n = ::WSAPoll(&p, 1, timeoutMs);
    if (n == SOCKET_ERROR) return SocketReady::Failed;
    // WSAPoll counts a hung-up or failed socket as having an event even when it was not asked for,
    // so n is 1 and that counts as Ready.
    return n == 0 ? SocketReady::TimedOut : SocketReady::Ready;
}

}  // namespace quorvel
