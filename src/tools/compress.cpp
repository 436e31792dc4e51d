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
    auto child = startProcess(command);
    if (!child) return child.error();
    const StopSignal::Watch watching = request.stop ? request.stop->watch(*child) : StopSignal::Watch{};
    auto code = waitProcess(*child);
    if (!code) return code.error();
    if (*code != 0) return Error{"exit status " + std::to_string(*code)};
    return request.output;
}

}  // namespace quorvel
