#pragma once
// Error texts in the form "<operation> <path>: <reason>".
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

// A missing folder on the way counts as missing; EPERM is how some file systems refuse.
[[nodiscard]] constexpr ErrorKind errorKindOf(int err) {
    switch (err) {
        case ENOENT: case ENOTDIR: return ErrorKind::NotFound;
        case EACCES: case EPERM: return ErrorKind::AccessDenied;
        case EEXIST: return ErrorKind::Exists;
        default: return ErrorKind::Other;
    }
}

inline Error posixError(std::string_view op, std::string_view path, int err = errno) {
    std::string msg(op);
    if (!path.empty()) {
        msg += ' ';
        msg += path;
    }
    msg += ": ";
    msg += std::strerror(err);
    return Error{std::move(msg), errorKindOf(err)};
}

}  // namespace quorvel
