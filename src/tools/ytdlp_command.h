#pragma once
// The yt-dlp command line for one link, kept free of side effects so it can
// be checked argument by argument.
#include <string>
#include <vector>

#include "tools/download.h"

namespace quorvel {

// The percentage first (read as the leading number), then what tells a
// merge's parts and a playlist's entries apart, the byte counts, speed and
// time left.
inline constexpr const char* kProgressTemplate =
    "download:PROGRESS:%(progress._percent_str)s|%(progress.status)s|%(info.playlist_index|0)s|%(info.n_entries|0)s|"
    "%(progress.downloaded_bytes|0)s|%(progress.total_bytes|0)s|%(progress.total_bytes_estimate|0)s|"
    "%(progress.speed|0)s|%(progress.eta|-1)s|%(info.format_id)s";
inline constexpr const char* kEntryTemplate = "before_dl:ENTRY:%(playlist_index|0)s:%(n_entries|0)s:%(format_id)s";

// "best" (exactly) means no height limit; "mp4" and "webm" (exactly) prefer
// that container, anything else takes the generic row. Merging needs ffmpeg:
// with it, split video and audio streams are the fallback before the last
// "/best"; without it, only single-file formats are asked for.
std::string formatSelector(const std::string& resolution, const std::string& format, bool canMerge = true);

// The arguments after the program name.
std::vector<std::string> ytdlpArgs(const DownloadRequest& request);

}  // namespace quorvel
