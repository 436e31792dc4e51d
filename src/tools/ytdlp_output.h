#pragma once
// How yt-dlp's output is read: progress lines, the final path and the
// failure text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quorvel {

// A message line on standard error may be this long, its line feed included.
inline constexpr size_t kMaxMessageLine = 1024 * 1024;
inline constexpr std::string_view kProgressPrefix = "PROGRESS:";

// Without surrounding ASCII white space (which takes a carriage return too).
std::string_view trimSpace(std::string_view text);

// For a trimmed line.
[[nodiscard]] constexpr bool isProgressLine(std::string_view line) { return line.starts_with(kProgressPrefix); }

// The percentage of a progress line such as "PROGRESS: 57.3%": the number at
// the start of what follows the prefix, or 0 when none can be read. Always finite.
double progressValue(std::string_view line);

// The message shown when yt-dlp leaves no file, built from its message lines
// (one per line, in order).
std::string failureText(std::string_view messages);

// Adds a message line (trimmed, not empty) to kept, which holds only the
// lines that can still decide failureText: the last "ERROR:" line and the
// last line. failureText(kept) equals failureText of all lines, and kept
// stays within two lines however much the tool writes.
void keepMessage(std::string& kept, std::string_view line);

// The outcome from everything yt-dlp wrote on standard output (progress and
// entry lines taken out) and its message lines: each non-empty line is a
// finished file's path, and those that exist are the value, in order; with no
// line, the failure text; with none existing, "output file missing".
// linkDir, when given, is the folder that holds only this link's download:
// files in it that no printed path names stand in for the missing paths when
// their numbers match.
Result<std::vector<std::string>> downloadOutcome(std::string_view output, std::string_view messages,
                                                 std::string_view linkDir = {});

}  // namespace quorvel
