#pragma once
// What the user asked for in one start, as the page sends it.
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct startRequest {
    std::vector<std::string> URLs;
    std::string Resolution;
    std::string Format;
    bool Compress = false;
    int64_t Crf = 0;
    std::string Preset;
    std::string AudioBr;
    std::string ZipName;
    std::string OutputDir;
    std::string CookiesFromBrowser;
    std::string CookiesFile;
    // Per link, the entries to fetch in --playlist-items syntax (in playlist
    // order), "" for all; at most as many as URLs, missing ones mean "".
    std::vector<std::string> Items;
    int64_t Parallel = 0;  // links fetched at once, 1 to 4; 0 until defaults apply
    int64_t Fragments = 0;  // fragments of one stream fetched at once, 1 to 8; 0 until defaults apply
    bool AudioOnly = false;
    std::string AudioFormat;  // "m4a", "mp3", "opus", "best"; "" until defaults apply
    std::string Subtitles;    // "", "embed", "files"
    std::string SubLangs;     // yt-dlp's language list; "" until defaults apply
    bool AutoSubs = false;
    bool CoverAndDetails = false;
    // The request's known keys other than the links, as a JSON object, for the
    // history; "" when the request did not come as JSON.
    std::string Settings;
};

}  // namespace quorvel
