/*
 * Closes a HANDLE for NativeHandle; failures are dropped.
 */
#include <windows.h>

#include "platform/native_handle.h"

namespace quorvel {

void closeNativeHandle(void* handle) noexcept { CloseHandle(handle); }

}  // namespace quorvel
