#include <winsock2.h>

#include "platform/socket_options.h"

namespace quorvel {

void preventPortSharing(std::intptr_t nativeSocket) {
    // Without it Windows lets another process bind the same port with
    // SO_REUSEADDR and take over connections meant for us.
    BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

}  // namespace quorvel
