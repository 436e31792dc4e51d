#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary, and Win32 error texts in UTF-8.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// The form a path takes for a Win32 file call. Beyond the classic length limit
// the path is made absolute and given the \\?\ (or \\?\UNC\) prefix, which
// lifts the limit without the system-wide long-path switch; shorter paths pass
// unchanged. Paths shown to the user keep their UTF-8 form.
std::wstring win32Path(std::wstring path);
std::wstring toWin32Path(std::string_view utf8);

// The system's own message for code, without the trailing line end.
std::string systemMessage(DWORD code);
[[nodiscard]] ErrorKind errorKindOf(DWORD code);
// "<op> <path>: <system message>"; the path part is left out when empty.
Error windowsError(std::string_view op, std::string_view path, DWORD code);

}  // namespace quorvel
