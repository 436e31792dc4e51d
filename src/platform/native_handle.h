#pragma once
// The system's own reference to an open file or pipe end (a descriptor on
// POSIX, a HANDLE on Windows), closed by whoever owns it.
#include "platform/unique_handle.h"

namespace quorvel {

#ifdef _WIN32
void closeNativeHandle(void* handle) noexcept;
using NativeHandle = UniqueHandle<void*, closeNativeHandle>;
#else
void closeNativeHandle(int fd) noexcept;
using NativeHandle = UniqueHandle<int, closeNativeHandle, -1>;
#endif

}  // namespace quorvel
