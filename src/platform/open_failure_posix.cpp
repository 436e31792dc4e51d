/*
 * Opens read-only and sorts failures: ENOENT and ENOTDIR as NotFound, EACCES and EPERM as
 * AccessDenied, the rest as Other. The error is still returned.
 */
#include <fcntl.h>

#include "platform/open_failure.h"
#include "platform/posix_error.h"

namespace quorvel {

Result<File> openForRead(std::string_view path, OpenFailure& failure) {
    File f;
    f.path = std::string(path);
    f.fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd >= 0) {
        failure = OpenFailure::None;
        return f;
    }
    // errno is saved before posixError could change it.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) failure = OpenFailure::NotFound;
    else if (err == EACCES || err == EPERM) failure = OpenFailure::AccessDenied;
    else failure = OpenFailure::Other;
    return posixError("open", path, err);
}

}  // namespace quorvel
