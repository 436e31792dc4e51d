#include "platform/descriptor_limit.h"

namespace quorvel {

// Sockets are kernel handles here, bounded by memory rather than a per-process limit.
std::optional<uint64_t> raiseDescriptorLimit() { return std::nullopt; }

}  // namespace quorvel
