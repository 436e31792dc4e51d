#pragma once
// The provisioned downloader as the page sees it: what it is, and its update.
#include <string>

#include "platform/result.h"

namespace quorvel {

struct ToolsReport {
    std::string ytdlp;      // its version; "" when it can't be read (the reason goes to the console)
    std::string ytdlpPath;
    std::string ffmpeg;     // "" when not found
    std::string jsRuntime;         // its path; "" when none found
    std::string jsRuntimeVersion;  // "" when none found or unreadable
    std::string jsRuntimeText;     // for the page: "deno 2.9.6", "node 20.20.2 is too old (…)"; "" when none found
    std::string channel;    // the release channel the last update named for this file; "" when unknown
    bool updating = false;  // an update runs: ytdlp is the version known before it
};

// Provisions yt-dlp if needed and reads its version (remembered until the
// file changes). While an update runs this answers at once, with the version
// known before it, and leaves the file alone.
Result<ToolsReport> describeTools();

struct UpdateOutcome {
    enum Kind { Updated, AlreadyRunning, Failed } kind = Updated;
    std::string version;  // after the update; "" when it can't be read
    std::string output;   // what yt-dlp printed
    std::string error;    // for Failed, the text for the user
};

inline constexpr const char* kUpdatedCopyMissing =
    "the updated yt-dlp is missing: an antivirus program may have removed it";

// Takes the claim a start takes (so a job and an update exclude each other),
// provisions yt-dlp, lets its own updater replace it from channel ("stable"
// or "nightly") and reads the version that results; the claim ends after that
// read. JobState::requestStop ends it. A file gone or empty after an update
// that said it succeeded is a failure, and the next use provisions the
// built-in copy again.
UpdateOutcome updateDownloader(const std::string& channel = "stable");

}  // namespace quorvel
