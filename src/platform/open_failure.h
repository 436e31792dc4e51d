#pragma once
// Opening a file when the caller answers differently for a missing and a refused file.
#include <string_view>

#include "platform/file.h"

namespace quorvel {

enum class OpenFailure { None, NotFound, AccessDenied, Other };

// Like openForRead; on failure also sets failure to the kind of error.
Result<File> openForRead(std::string_view path, OpenFailure& failure);

}  // namespace quorvel
