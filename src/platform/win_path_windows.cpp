#include "platform/win_text.h"

namespace quorvel {

namespace {

// CreateDirectoryW stops short of MAX_PATH: it keeps room for an 8.3 name.
constexpr size_t kClassicLimit = MAX_PATH - 12;

[[nodiscard]] bool startsWith(std::wstring_view s, std::wstring_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::wstring win32Path(std::wstring path) {
    if (path.size() < kClassicLimit) return path;
    // Already in a device or verbatim form: nothing to add.
    if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\") || startsWith(path, L"//?/") ||
        startsWith(path, L"//./"))
        return path;
    // The prefix turns off the system's own clean-up of "/", "." and "..", so
    // that is done first, the same way the unprefixed call would have done it.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full;
    for (;;) {
        if (size == 0) return path;  // the call itself reports what is wrong
        full.assign(size, L'\0');
        const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (n == 0) return path;
        if (n < size) {
            full.resize(n);
            break;
        }
        size = n;
    }
    if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring toWin32Path(std::string_view utf8) { return win32Path(toWide(utf8)); }

}  // namespace quorvel
