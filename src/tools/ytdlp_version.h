#pragma once
// Which yt-dlp the provisioned file is, and what that version accepts.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

// The first release that takes --js-runtimes; older ones reject the option.
inline constexpr std::string_view kJsRuntimesSince = "2025.11.12";
// A version read starts a program and nothing more; it may not hold up a page or a job for long.
inline constexpr std::chrono::milliseconds kVersionLimit = std::chrono::seconds(30);

// Versions are release dates, "YYYY.MM.DD", with ".N" for a later build of
// the same day. Whether version is minimum or a later one, compared as
// numbers; anything not of that form is never later.
[[nodiscard]] bool versionAtLeast(std::string_view version, std::string_view minimum);

// "ytdlp --version": the first line it prints, trimmed.
Result<std::string> readYtdlpVersion(const std::string& ytdlp, std::chrono::milliseconds limit = kVersionLimit);
// The same, remembered until the file's size or modification time changes.
Result<std::string> ytdlpVersion(const std::string& ytdlp);

}  // namespace quorvel
