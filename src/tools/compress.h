#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"
#include "tools/stop_signal.h"

namespace quorvel {

// One H.264/AAC MP4 re-encode.
struct CompressRequest {
    std::string ffmpegPath;
    std::string input;
    std::string output;
    int64_t crf = 0;
    std::string preset;
    std::string audioBr;
    StopSignal* stop = nullptr;  // ends ffmpeg when stopped
};

// The ffmpeg arguments (without the program).
std::vector<std::string> compressArgs(const CompressRequest& request);
// Re-encodes input into output; the value is output exactly as passed. A
// failure's text is ffmpeg's last non-empty line, or its exit status.
Result<std::string> compress(const CompressRequest& request);

}  // namespace quorvel
