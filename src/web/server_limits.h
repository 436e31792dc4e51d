#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel {

// What one connection may hold and for how long.
struct ServerLimits {
    // Open connections served at once; more get 503 and are closed.
    size_t maxConnections = 4096;
    // From the end of an answer (or the connection's start) to a request's first byte.
    std::chrono::milliseconds idle{20000};
    // From a request's first byte to its last, head and body together.
    std::chrono::milliseconds request{15000};
    // How long an answer may go without the peer taking any of it.
    std::chrono::milliseconds sendStall{60000};
};

// The limits for a process that may hold descriptorLimit descriptors (none: no
// such limit). QUORVEL_MAX_CONNECTIONS, QUORVEL_IDLE_TIMEOUT_MS,
// QUORVEL_REQUEST_TIMEOUT_MS and QUORVEL_SEND_TIMEOUT_MS in the environment
// replace the values chosen here.
ServerLimits serverLimitsFor(std::optional<uint64_t> descriptorLimit);

}  // namespace quorvel
