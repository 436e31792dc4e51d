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
};

struct Fetched {
    // Every file yt-dlp finished for the link, in its order: a page with
    // several videos or a playlist gives more than one.
    std::vector<std::string> files;
    // Empty, or why yt-dlp ended in failure after these files (its last error
    // line): some of what the link offers did not arrive.
    std::string error;
};

// Runs yt-dlp for one link into workDir, reporting its progress and messages
// to sink. An error when no file arrived.
Result<Fetched> download(const DownloadRequest& request, const ToolSink& sink);

}  // namespace quorvel
