#pragma once
// Creating a file or folder under a name nobody has taken yet, without a
// window between checking the name and creating it.
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

// Calls create with a fresh random token (decimal digits) that the caller
// builds its name from, for as long as create fails with ErrorKind::Exists.
// Any other result is returned as it is; when every name tried was taken, the
// error is "<what>: too many attempts".
Result<void> createUnderUniqueName(std::string_view what,
                                   const std::function<Result<void>(const std::string& token)>& create);

// Calls create with path, then with its numbered forms ("videos (2).zip",
// "videos (3).zip", ...), for as long as create fails with ErrorKind::Exists;
// gives the path created. Any other failure is returned as it is.
Result<std::string> createUnderFreeName(std::string_view path,
                                        const std::function<Result<void>(const std::string& candidate)>& create);

}  // namespace quorvel
