#pragma once
// HTTP dates: IMF-fixdate out; IMF-fixdate, RFC 850 and asctime forms in.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string formatHttpDate(std::time_t t);
// Whole seconds since the epoch; nullopt for anything that is not one of the three forms.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace quorvel
