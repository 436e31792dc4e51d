#pragma once
// Which entries of a playlist to fetch, in yt-dlp's --playlist-items syntax.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A selection is comma-separated pieces, each "N", "N-M" or "N:M[:S]" with
// whole numbers from 1; "" means every entry. The value is the selection to
// hand yt-dlp, which fetches in the order the pieces name entries: this one
// names the same entries in playlist order ("3,1" gives "1,3"). nullopt for
// anything that is not such a selection.
std::optional<std::string> playlistSelection(std::string_view text);

}  // namespace quorvel
