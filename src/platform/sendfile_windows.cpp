#include "platform/sendfile.h"

namespace quorvel {

// No kernel copy here: the caller sends the whole range with reads and writes.
Result<uint64_t> sendFileRange(std::intptr_t, File&, uint64_t, uint64_t, int) { return uint64_t{0}; }

}  // namespace quorvel
