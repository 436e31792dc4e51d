#pragma once
#include <string>
#include <vector>

#include "platform/result.h"
#include "tools/stop_signal.h"
#include "tools/tool_sink.h"

namespace quorvel {

// Everything one yt-dlp run needs.
struct DownloadRequest {
    std::string ytdlpPath;
    std::string url;
    std::string workDir;
    std::string outputTemplate;
    std::string resolution;
    std::string format;
    std::vector<std::string> cookieArgs;
    std::string ffmpegPath;  // empty: none found, so nothing can be merged
    std::string jsRuntime = {};  // "NAME:PATH" for --js-runtimes; empty: the option is left out
    StopSignal* stop = nullptr;  // ends yt-dlp's tree when stopped
    // yt-dlp lacks its challenge solver: it fetches it from its own releases.
    bool remoteSolver = false;
};

// Runs yt-dlp for one link into workDir, reporting its progress and messages
// to sink. The value is every file it finished for the link, in its order: a
// page with several videos or a playlist gives more than one.
Result<std::vector<std::string>> download(const DownloadRequest& request, const ToolSink& sink);

}  // namespace quorvel
