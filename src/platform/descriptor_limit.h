#pragma once
#include <cstdint>
#include <optional>

namespace quorvel {

// Raises this process's soft limit on open descriptors to its hard limit (each
// connection holds one) and returns the limit now in force; nothing where the
// system sets no such limit per process.
std::optional<uint64_t> raiseDescriptorLimit();

}  // namespace quorvel
