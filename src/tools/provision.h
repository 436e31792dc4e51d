#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

#ifdef _WIN32
inline constexpr const char* kYtdlpFileName = "yt-dlp.exe";
#else
inline constexpr const char* kYtdlpFileName = "yt-dlp";
#endif

// The downloader linked into the program.
std::string_view ytdlpBinary();
// Writes the embedded downloader once into <cache>/quorvel-ytdl and returns its path.
Result<std::string> ensureYtdlp();
// Beside the executable first, then on the search path; "" when not found.
std::string findTool(const std::string& name);
// findTool for "ffmpeg.exe", then for "ffmpeg".
std::string findFfmpeg();
// "cookies.txt" beside the executable, or "".
std::string autoCookiesFile();

}  // namespace quorvel
