#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary, and Win32 error texts in UTF-8.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// The system's own message for code, without the trailing line end.
std::string systemMessage(DWORD code);
[[nodiscard]] ErrorKind errorKindOf(DWORD code);
// "<op> <path>: <system message>"; the path part is left out when empty.
Error windowsError(std::string_view op, std::string_view path, DWORD code);

}  // namespace quorvel
