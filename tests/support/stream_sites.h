#pragma once
// Small streaming sites made with ffmpeg at test time, laid out as real sites
// serve video: picture and sound as separate streams, in short fragments.
#include <string>

namespace quorvel::test {

// dir/manifest.mpd: 360p, 720p and 1080p H.264 (High) video in one adaptation
// set and AAC audio in another.
bool makeDashSite(const std::string& dir, int seconds);

// dir/master.m3u8: 360p and 720p H.264 (High) variants that take their sound
// from a separate AAC audio rendition.
bool makeHlsSite(const std::string& dir, int seconds);

// dir/stream.m3u8: one 360p H.264/AAC stream in `fragments` one-second
// MPEG-TS fragments, picture and sound together.
bool makeHlsFragments(const std::string& dir, int fragments);

}  // namespace quorvel::test
