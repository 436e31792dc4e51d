#pragma once
// The provisioned downloader as the page sees it: what it is, and its update.
#include <string>

#include "platform/result.h"

namespace quorvel {

struct ToolsReport {
    std::string ytdlp;      // its version; "" when it can't be read (the reason goes to the console)
    std::string ytdlpPath;
    std::string ffmpeg;     // "" when not found
    std::string jsRuntime;  // "" when not found
};

// Provisions yt-dlp if needed and reads its version (remembered until the
// file changes). While an update replaces the file, this waits for it.
Result<ToolsReport> describeTools();

struct UpdateOutcome {
    enum Kind { Updated, AlreadyRunning, Failed } kind = Updated;
    std::string version;  // after the update; "" when it can't be read
    std::string output;   // what yt-dlp printed
    std::string error;    // for Failed, the text for the user
};

// Takes the claim a start takes (so a job and an update exclude each other),
// provisions yt-dlp, lets its own updater replace it and reads the version
// that results; the claim ends after that read.
UpdateOutcome updateDownloader();

}  // namespace quorvel
