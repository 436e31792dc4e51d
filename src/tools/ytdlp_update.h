#pragma once
// Replacing the provisioned yt-dlp with its latest release. yt-dlp's own
// updater does it: it knows its release channels and checks what it fetches.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "tools/stop_signal.h"

namespace quorvel {

inline constexpr std::chrono::milliseconds kUpdateLimit = std::chrono::minutes(5);

// The release channels offered: "stable" and "nightly" (the one yt-dlp
// recommends for regular use). Exact words only.
[[nodiscard]] bool isUpdateChannel(std::string_view channel);

// Runs "ytdlp --update-to CHANNEL". The value is everything it printed (both
// streams, in order); when it fails, the error is its last "ERROR:" line, else
// the last non-empty line it printed, or why there is none. stop, when given,
// can end it early.
Result<std::string> updateYtdlp(const std::string& ytdlp, const std::string& channel = "stable",
                                std::chrono::milliseconds limit = kUpdateLimit, StopSignal* stop = nullptr);

// The channel an update's report names for the copy it left ("Updated yt-dlp
// to nightly@…", "yt-dlp is up to date (stable@…)"), or "" when it names none.
std::string channelInUpdateReport(std::string_view output);

}  // namespace quorvel
