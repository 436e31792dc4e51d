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

// Whether the file carries yt-dlp's JavaScript challenge solver. A
// single-file build (a zip behind a "#!" line) carries it when it holds the
// yt_dlp_ejs package or the whole vendored solver library; Debian's package
// holds neither. Any other file (a released executable) is taken to carry it.
[[nodiscard]] bool ytdlpCarriesSolver(const std::string& ytdlp);

// Versions are release dates, "YYYY.MM.DD", with ".N" for a later build of
// the same day. Whether version is minimum or a later one, compared as
// numbers; anything not of that form is never later.
[[nodiscard]] bool versionAtLeast(std::string_view version, std::string_view minimum);

// "ytdlp --version": the first line it prints, trimmed.
Result<std::string> readYtdlpVersion(const std::string& ytdlp, std::chrono::milliseconds limit = kVersionLimit);
// The same, remembered until the file's size or modification time changes.
Result<std::string> ytdlpVersion(const std::string& ytdlp);

}  // namespace quorvel
