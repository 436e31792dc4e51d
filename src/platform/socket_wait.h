#pragma once
// Waiting on a connected socket with a time limit, so a peer that stops
// sending or reading can't hold a server thread for ever.
#include <cstdint>

namespace quorvel {

enum class SocketWait { Readable, Writable };
enum class SocketReady { Ready, TimedOut, Failed };

// Waits until a read (or write) on the socket would not block, or timeoutMs
// passes (a negative timeoutMs: without limit). A closed or failed peer counts as ready: the next call reports it.
SocketReady waitForSocket(std::intptr_t socket, SocketWait what, int timeoutMs);

}  // namespace quorvel
