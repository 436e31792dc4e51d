#pragma once
// One "yt-dlp -J" run: what a link holds, described before anything is fetched.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/result.h"
#include "tools/stop_signal.h"

namespace quorvel {

// A description larger than this is not read: no list worth showing needs it.
inline constexpr size_t kMaxProbeOutput = 64 * 1024 * 1024;

struct ProbeRequest {
    std::string ytdlpPath;
    std::string url;
    std::vector<std::string> cookieArgs;
    std::string ffmpegPath;  // empty: none found
    std::string jsRuntime;   // "NAME:PATH" for --js-runtimes; empty: the option is left out
    StopSignal* stop = nullptr;
};

struct ProbeOutput {
    bool timedOut = false;  // ran past the limit, so its tree was ended
    bool tooLarge = false;  // standard output passed kMaxProbeOutput
    bool stopped = false;   // ended through the stop signal
    std::string json;       // standard output
    std::string messages;   // the message lines that decide failureText
};

// The arguments after the program name. Entries are listed, not resolved, and
// a link that is both a video and a playlist counts as the video, as a job
// fetches it.
std::vector<std::string> probeArgs(const ProbeRequest& request);

// Runs yt-dlp for request; a run longer than limit is ended with its whole tree.
Result<ProbeOutput> runProbe(const ProbeRequest& request, std::chrono::milliseconds limit);

}  // namespace quorvel
