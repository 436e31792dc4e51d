#pragma once
// How yt-dlp's output is read: progress lines, the final path and the
// failure text.
#include <cstddef>
#include <string>
#include <string_view>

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

// The outcome from everything yt-dlp wrote on standard output (progress lines
// taken out) and its message lines: the last non-empty line is the file's
// path and must exist; with no such line, the failure text.
// linkDir, when given, is the folder that holds only this link's download: a
// printed path that does not exist is then replaced by the one file in it.
Result<std::string> downloadOutcome(std::string_view output, std::string_view messages,
                                    std::string_view linkDir = {});

}  // namespace quorvel
