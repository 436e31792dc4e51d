#pragma once
// The real routes served from inside the test process on a system-chosen
// loopback port, for tests that set the job's state themselves.
#include <cstdint>

#include "web/server.h"

namespace quorvel::test {

// Starts serving on a thread of its own that lives as long as the process; 0 when the listener failed.
uint16_t startInProcessServer(const ServerLimits& limits = {});

}  // namespace quorvel::test
