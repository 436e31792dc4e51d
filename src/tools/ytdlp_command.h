#pragma once
// The yt-dlp command line for one link, kept free of side effects so it can
// be checked argument by argument.
#include <string>
#include <vector>

#include "tools/download.h"

namespace quorvel {

inline constexpr const char* kProgressTemplate = "download:PROGRESS:%(progress._percent_str)s";

// "best" (exactly) means no height limit; "mp4" and "webm" (exactly) prefer
// that container, anything else takes the generic row.
std::string formatSelector(const std::string& resolution, const std::string& format);

// The arguments after the program name.
std::vector<std::string> ytdlpArgs(const DownloadRequest& request);

}  // namespace quorvel
