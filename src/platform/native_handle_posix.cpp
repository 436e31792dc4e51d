/*
 * Closes a descriptor for NativeHandle; close errors are dropped.
 */
#include <unistd.h>

#include "platform/native_handle.h"

namespace quorvel {

void closeNativeHandle(int fd) noexcept { ::close(fd); }

}  // namespace quorvel
