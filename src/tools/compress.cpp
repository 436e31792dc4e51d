#include "tools/compress.h"

#include "tools/captured_run.h"

namespace quorvel {

std::vector<std::string> compressArgs(const CompressRequest& r) {
    return {"-y",      "-hide_banner", "-nostats", "-loglevel", "error",
            "-i",      r.input,        "-c:v",     "libx264",   "-crf",
            std::to_string(r.crf),     "-preset",  r.preset,    "-c:a",
            "aac",     "-b:a",         r.audioBr.empty() ? std::string("128k") : r.audioBr,
            "-movflags", "+faststart", r.output};
}

Result<std::string> compress(const CompressRequest& request) {
    // No time limit: a long video takes long. ffmpeg says why it failed in its last line.
    auto run = runCaptured(request.ffmpegPath, compressArgs(request), StdStream::SameAsOut, std::nullopt, request.stop);
    if (!run) return run.error();
    const int code = run->exitCode.value_or(-1);
    if (code != 0) return Error{run->lastLine.empty() ? "exit status " + std::to_string(code) : run->lastLine};
    return request.output;
}

}  // namespace quorvel
