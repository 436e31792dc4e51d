#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// The media type for a served file: from the name's extension when the table knows it,
// else from the file's first bytes.
std::string contentTypeFor(std::string_view path, std::string_view firstBytes);

}  // namespace quorvel
