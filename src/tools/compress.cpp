#include "tools/compress.h"

#include "platform/process.h"

namespace quorvel {

std::vector<std::string> compressArgs(const std::string& input, const std::string& output, int64_t crf,
                                      const std::string& preset, const std::string& audioBr) {
    return {"-y",      "-hide_banner", "-nostats", "-loglevel", "error",
            "-i",      input,          "-c:v",     "libx264",   "-crf",
            std::to_string(crf),       "-preset",  preset,      "-c:a",
            "aac",     "-b:a",         audioBr.empty() ? std::string("128k") : audioBr,
            "-movflags", "+faststart", output};
}

Result<std::string> compress(const std::string& ffmpegPath, const std::string& input, const std::string& output,
                             int64_t crf, const std::string& preset, const std::string& audioBr) {
    ChildCommand command{ffmpegPath, compressArgs(input, output, crf, preset, audioBr), StdStream::Null, StdStream::Null,
                     true};
    if (auto r = runProcess(command); !r) return r.error();
    return output;
}

}  // namespace quorvel
