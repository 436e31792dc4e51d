#include <sys/socket.h>

#include "platform/socket_options.h"

namespace quorvel {

void preventPortSharing(std::intptr_t nativeSocket) {
    // On Linux SO_REUSEADDR only allows rebinding past TIME_WAIT; two live
    // listeners still can't share the port. SO_REUSEPORT would allow it, so it stays off.
    const int on = 1;
    ::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace quorvel
