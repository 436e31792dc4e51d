#include "job/downloader.h"

#include <shared_mutex>
#include <string_view>

#include "job/job_state.h"
#include "platform/console.h"
#include "tools/js_runtime.h"
#include "tools/provision.h"
#include "tools/ytdlp_output.h"
#include "tools/ytdlp_update.h"
#include "tools/ytdlp_version.h"

namespace quorvel {

namespace {

// Held exclusively while an update replaces the file. Without it a report
// made meanwhile could find the file renamed away and provision the built-in
// copy in its place, which the updater's own rename would then fail on.
std::shared_mutex replacingMu;

Result<std::string> versionOrReason(const std::string& ytdlp) {
    auto version = ytdlpVersion(ytdlp);
    if (!version) postStdoutLine("⚠ yt-dlp version unknown: " + version.error().message);
    return version;
}

// yt-dlp's own report goes to the console too, so the window keeps a record of the update.
void postLines(std::string_view text) {
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        const std::string_view line = trimSpace(text.substr(0, lf));
        if (!line.empty()) postStdoutLine("  " + std::string(line));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
}

}  // namespace

Result<ToolsReport> describeTools() {
    std::shared_lock settled(replacingMu);
    auto ytdlp = ensureYtdlp();
    if (!ytdlp) return ytdlp.error();
    ToolsReport report;
    report.ytdlpPath = *ytdlp;
    if (auto version = versionOrReason(*ytdlp)) report.ytdlp = std::move(*version);
    report.ffmpeg = findFfmpeg();
    if (const auto runtime = findJsRuntime()) report.jsRuntime = runtime->path;
    return report;
}

UpdateOutcome updateDownloader() {
    auto claim = jobState.tryClaimUpdate();
    if (!claim) return {UpdateOutcome::AlreadyRunning, {}, {}, {}};
    std::unique_lock replacing(replacingMu);

    auto ytdlp = ensureYtdlp();
    if (!ytdlp) return {UpdateOutcome::Failed, {}, {}, "yt-dlp setup failed: " + ytdlp.error().message};

    postStdoutLine("🔄 updating " + *ytdlp);
    auto output = updateYtdlp(*ytdlp);
    if (!output) {
        const std::string text = "update failed: " + output.error().message;
        postStdoutLine("✖ " + text);
        return {UpdateOutcome::Failed, {}, {}, text};
    }
    postLines(*output);

    UpdateOutcome outcome;
    outcome.output = std::move(*output);
    // The updater replaced the file, so this reads the new one.
    if (auto version = versionOrReason(*ytdlp)) {
        outcome.version = std::move(*version);
        postStdoutLine("✅ yt-dlp " + outcome.version);
    }
    return outcome;
}

}  // namespace quorvel
