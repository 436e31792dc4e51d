#include "tools/ytdlp_update.h"

#include "tools/captured_run.h"
#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

// The last line of text that starts with prefix, trimmed; "" when none does.
std::string_view lastLineStartingWith(std::string_view text, std::string_view prefix) {
    std::string_view found;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        const std::string_view line = trimSpace(text.substr(0, lf));
        if (line.starts_with(prefix)) found = line;
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return found;
}

}  // namespace

bool isUpdateChannel(std::string_view channel) { return channel == "stable" || channel == "nightly"; }

Result<std::string> updateYtdlp(const std::string& ytdlp, const std::string& channel, std::chrono::milliseconds limit,
                                StopSignal* stop) {
    // --ignore-config: a user's own config must not add to what the update does.
    auto run = runCaptured(ytdlp, {"--ignore-config", "--update-to", channel}, StdStream::SameAsOut, limit, stop);
    if (stop && stop->stopped()) return Error{"stopped"};
    if (!run) return run.error();
    if (!run->exitCode) return Error{"no answer within " + describeLimit(limit)};
    if (*run->exitCode != 0) {
        // A failed update ends with yt-dlp's reason (exit status 100); lines after it say less.
        if (const auto error = lastLineStartingWith(run->output, "ERROR:"); !error.empty()) return Error{std::string(error)};
        return Error{run->lastLine.empty() ? "exit status " + std::to_string(*run->exitCode) : run->lastLine};
    }
    return std::move(run->output);
}

std::string channelInUpdateReport(std::string_view output) {
    std::string_view label;
    if (auto line = lastLineStartingWith(output, "Updated yt-dlp to "); !line.empty())
        label = line.substr(18);
    else if (line = lastLineStartingWith(output, "yt-dlp is up to date ("); !line.empty())
        label = line.substr(22);
    const size_t at = label.find('@');
    if (at == std::string_view::npos) return "";
    const std::string_view channel = label.substr(0, at);
    // "stable@…" names a channel; "owner/repo@…" names a repository, no channel.
    return channel.find('/') == std::string_view::npos ? std::string(channel) : "";
}

}  // namespace quorvel
