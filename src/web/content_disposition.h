#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// "attachment" with the file name as a quoted string (quotes and backslashes
// escaped) and, for a name beyond ASCII, its UTF-8 bytes percent-encoded in
// filename* as well, so no name can add parameters of its own.
std::string attachmentDisposition(std::string_view fileName);

}  // namespace quorvel
