#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "job/start_request.h"
#include "platform/result.h"

namespace quorvel {

// Decodes the first JSON value of body into a fresh request. Keys match their
// field exactly or, failing that, without regard to case; unknown keys are
// ignored; null leaves the zero value; a wrong JSON type is an error. A list
// of more than kMaxLinks entries ends the reading at the entry past the limit
// (the request then holds kMaxLinks + 1 of them, for checkStartRequest).
Result<startRequest> decodeStartRequest(std::string_view body);
// Fills in "720", "mp4", 28, "medium", "videos.zip", 1 link at a time,
// defaultFragments, "m4a" audio and "en" subtitles where a field is empty or zero.
void applyStartDefaults(startRequest& req);

inline constexpr size_t kMaxLinks = 10000;
inline constexpr uint64_t kMaxParallel = 4;
inline constexpr uint64_t kMaxFragments = 8;

// Fragments of one stream fetched at once when the request leaves it open:
// four connections already reach a per-connection-limited server's fill of a
// home line, and links x fragments stays at eight connections at most.
constexpr int64_t defaultFragments(int64_t parallel) { return parallel <= 2 ? 4 : 2; }

// The refusal text for a request that decoded but must not run, if any: too
// many links, an archive name that is not a plain file name, a NUL in a path.
std::optional<std::string> checkStartRequest(const startRequest& req);

}  // namespace quorvel
