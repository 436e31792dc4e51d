/*
 * Converts text between UTF-8 and UTF-16 with the Win32 calls, and turns Win32 error codes into
 * Error values that carry the system's message and an ErrorKind.
 */
#include "platform/win_text.h"

namespace quorvel {

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills a buffer of exactly that many units; empty
    // input returns before either call.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemMessage(DWORD code) {
    wchar_t* buf = nullptr;
    // The system allocates buf, which is freed below with LocalFree; inserts are ignored so that a
    // message's placeholders stay as text instead of being read from arguments that were never
    // passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // When FormatMessageW found nothing, code 1234 reads "Windows error 1234".
    if (text.empty()) return "Windows error " + std::to_string(code);
    return toUtf8(text);
}

ErrorKind errorKindOf(DWORD code) {
    switch (code) {
        // A malformed name can name no file, so it is missing rather than refused.
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: return ErrorKind::NotFound;
        // A file held open without sharing is as closed to us as one we may not read.
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: return ErrorKind::AccessDenied;
        // Exists is the kind that createUnderUniqueName and createUnderFreeName retry on.
        case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return ErrorKind::Exists;
        default: return ErrorKind::Other;
    }
}

Error windowsError(std::string_view op, std::string_view path, DWORD code) {
    std::string msg(op);
    if (!path.empty()) {
        msg += ' ';
        msg += path;
    }
    msg += ": ";
    msg += systemMessage(code);
    // For op "open", path "C:\a.txt" and ERROR_FILE_NOT_FOUND this gives "open C:\a.txt: "
    // followed by the system's message, with kind NotFound.
    return Error{std::move(msg), errorKindOf(code)};
}

}  // namespace quorvel
