/*
 * Opens read-only with every share mode and sorts failures. A missing file or path and an invalid
 * name count as NotFound, access denied and sharing violations as AccessDenied, and the rest as
 * Other. The error is still returned.
 */
#include <windows.h>

#include "platform/open_failure.h"
#include "platform/win_text.h"

namespace quorvel {

Result<File> openForRead(std::string_view path, OpenFailure& failure) {
    File f;
    f.path = std::string(path);
    HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        f.handle = h;
        failure = OpenFailure::None;
        return f;
    }
    // Read at once, before any other call can replace it.
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME)
        failure = OpenFailure::NotFound;
    else if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)
        failure = OpenFailure::AccessDenied;
    else
        failure = OpenFailure::Other;
    return windowsError("open", path, err);
}

}  // namespace quorvel
