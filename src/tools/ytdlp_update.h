#pragma once
// Replacing the provisioned yt-dlp with its latest release. yt-dlp's own
// updater does it: it knows its release channels and checks what it fetches.
#include <chrono>
#include <string>

#include "platform/result.h"
#include "tools/stop_signal.h"

namespace quorvel {

inline constexpr std::chrono::milliseconds kUpdateLimit = std::chrono::minutes(5);

// Runs "ytdlp -U". The value is everything it printed (both streams, in
// order); when it fails, the error is the last non-empty line it printed, or
// why there is none. stop, when given, can end it early.
Result<std::string> updateYtdlp(const std::string& ytdlp, std::chrono::milliseconds limit = kUpdateLimit,
                                StopSignal* stop = nullptr);

}  // namespace quorvel
