#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "tools/stop_signal.h"
#include "tools/tool_sink.h"

namespace quorvel {

// What the user chose to get beyond the video itself. Every value here has
// been checked before it reaches a command line.
struct MediaChoice {
    bool audioOnly = false;
    std::string audioFormat = "m4a";  // "m4a", "mp3", "opus" or "best" (the source's codec)
    std::string subtitles;            // "" none, "embed" into the video, "files" beside it
    std::string subLangs = "en";      // yt-dlp's language list
    bool autoSubs = false;            // automatic captions too
    bool coverAndDetails = false;     // thumbnail as cover, tags and chapters
};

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
    int64_t fragments = 1;  // fragments of a stream fetched at once
    std::string playlistItems = {};  // --playlist-items for this link; empty: every entry
    MediaChoice media = {};
    // yt-dlp lacks its challenge solver: it fetches it from its own releases.
    bool remoteSolver = false;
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
// to sink. An error when no file arrived. Subtitles asked for as files follow
// the video they belong to.
Result<Fetched> download(const DownloadRequest& request, const ToolSink& sink);

// A subtitle file by its extension, as yt-dlp writes them.
[[nodiscard]] bool isSubtitleFile(std::string_view name);

}  // namespace quorvel
