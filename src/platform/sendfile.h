#pragma once
// Copies file bytes to a socket inside the kernel where the platform can.
#include <cstdint>

#include "platform/file.h"
#include "platform/result.h"

namespace quorvel {

// Sends up to length bytes of file, starting at offset, to a connected socket.
// Returns how many were sent. Fewer than length without an error means the
// kernel path stopped (not available here, or the file ended): the caller goes
// on with plain reads and writes from there. A closed peer is an error, never a
// signal. On a non-blocking socket a peer that takes nothing for stallTimeoutMs
// is an error too.
Result<uint64_t> sendFileRange(std::intptr_t socket, File& file, uint64_t offset, uint64_t length, int stallTimeoutMs);

}  // namespace quorvel
