#include "tools/ytdlp_update.h"

#include "tools/captured_run.h"

namespace quorvel {

Result<std::string> updateYtdlp(const std::string& ytdlp, std::chrono::milliseconds limit, StopSignal* stop) {
    auto run = runCaptured(ytdlp, {"-U"}, StdStream::SameAsOut, limit, stop);
    if (stop && stop->stopped()) return Error{"stopped"};
    if (!run) return run.error();
    if (!run->exitCode) return Error{"no answer within " + describeLimit(limit)};
    if (*run->exitCode != 0)
        return Error{run->lastLine.empty() ? "exit status " + std::to_string(*run->exitCode) : run->lastLine};
    return std::move(run->output);
}

}  // namespace quorvel
