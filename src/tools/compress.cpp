#include "tools/compress.h"

#include "platform/process.h"

namespace quorvel {

std::vector<std::string> compressArgs(const CompressRequest& r) {
    return {"-y",      "-hide_banner", "-nostats", "-loglevel", "error",
            "-i",      r.input,        "-c:v",     "libx264",   "-crf",
            std::to_string(r.crf),     "-preset",  r.preset,    "-c:a",
            "aac",     "-b:a",         r.audioBr.empty() ? std::string("128k") : r.audioBr,
            "-movflags", "+faststart", r.output};
}

Result<std::string> compress(const CompressRequest& request) {
    ChildCommand command{request.ffmpegPath, compressArgs(request), StdStream::Null, StdStream::Null, true};
    if (auto r = runProcess(command); !r) return r.error();
    return request.output;
}

}  // namespace quorvel
