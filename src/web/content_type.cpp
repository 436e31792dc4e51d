/*
 * Picks the media type of a served file. The extension table is searched first, with case ignored.
 * Failing that, a zip signature in the first bytes decides. Anything else gets the generic binary
 * type.
 */
#include "web/content_type.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/paths.h"
#include "web/http.h"

namespace quorvel {

namespace {

// The declared size must equal the number of entries: spare slots would hold empty pairs, and an
// empty extension would then match one and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypesByExtension = {{
    {".zip", "application/zip"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".m4a", "audio/mp4"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
}};

}  // namespace

std::string contentTypeFor(std::string_view path, std::string_view firstBytes) {
    // The table's keys carry the leading dot, so a match needs extension() to return the dot as
    // well.
    const std::string ext = extension(path);
    const auto known = std::find_if(kTypesByExtension.begin(), kTypesByExtension.end(),
                                    [&](const auto& entry) { return equalsIgnoreCase(entry.first, ext); });
    if (known != kTypesByExtension.end()) return std::string(known->second);
    // This is the zip local-file-header signature. Fewer than four bytes give a shorter view that
    // compares unequal, so a two-byte "PK" falls through to application/octet-stream.
    if (firstBytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return "application/zip";
    return "application/octet-stream";
}

}  // namespace quorvel
