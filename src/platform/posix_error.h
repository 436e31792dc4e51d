#pragma once
// Error texts in the form "<operation> <path>: <reason>".
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

inline Error posixError(std::string_view op, std::string_view path, int err = errno) {
    std::string msg(op);
    if (!path.empty()) {
        msg += ' ';
        msg += path;
    }
    msg += ": ";
    msg += std::strerror(err);
    return Error{std::move(msg)};
}

}  // namespace quorvel
