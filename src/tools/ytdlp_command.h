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
// The subtitles each entry will get, as JSON ("null" or "{}" for none).
inline constexpr const char* kSubtitlesTemplate = "before_dl:SUBS:%(requested_subtitles)j";

// "best" (exactly) means no height limit; "mp4" and "webm" (exactly) prefer
// that container, anything else takes the generic row. Merging needs ffmpeg:
// with it, split video and audio streams are the fallback before the last
// "/best"; without it, only single-file formats are asked for.
std::string formatSelector(const std::string& resolution, const std::string& format, bool canMerge = true);

// Where the fetched single file is moved into the chosen container without
// re-encoding: only from containers whose every codec the target also holds,
// since yt-dlp fails the link when a remux can't be done. "" for none.
std::string remuxRule(const std::string& format);

// The arguments that carry the media choice (audio, subtitles, cover and
// details); needs ffmpeg for everything but subtitle files.
std::vector<std::string> mediaArgs(const MediaChoice& media, const std::string& format, bool haveFfmpeg);

// Whether the run asks for subtitles at all: "embed" needs ffmpeg and a video.
[[nodiscard]] bool wantsSubtitles(const MediaChoice& media, bool haveFfmpeg);

// The cover is embedded with ffmpeg alone: a webm can't hold one, and Ogg
// files (opus, and what "best" may keep) need a Python module yt-dlp may lack.
[[nodiscard]] bool coverFits(const MediaChoice& media, const std::string& format);

// The arguments after the program name.
std::vector<std::string> ytdlpArgs(const DownloadRequest& request);

}  // namespace quorvel
