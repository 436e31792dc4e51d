#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvel {

// The ffmpeg arguments (without the program) for an H.264/AAC MP4 re-encode.
std::vector<std::string> compressArgs(const std::string& input, const std::string& output, int64_t crf,
                                      const std::string& preset, const std::string& audioBr);
// Re-encodes input into output; the value is output exactly as passed.
Result<std::string> compress(const std::string& ffmpegPath, const std::string& input, const std::string& output,
                             int64_t crf, const std::string& preset, const std::string& audioBr);

}  // namespace quorvel
