#pragma once
#include <string>

namespace quorvel {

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
