#pragma once
#include <cstdint>

namespace quorvel {

// Makes a listening socket refuse to share its port with another process,
// so a second copy of the program really falls back to another port.
void preventPortSharing(std::intptr_t nativeSocket);

}  // namespace quorvel
