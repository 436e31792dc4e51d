#pragma once
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvel {

// yt-dlp's cookie arguments for a request's cookie fields: the file named,
// else the cookies.txt beside the program, else the browser named, else none.
// A named file that is not there is an error.
Result<std::vector<std::string>> chooseCookieArgs(const std::string& cookiesFile, const std::string& cookiesFromBrowser);

}  // namespace quorvel
