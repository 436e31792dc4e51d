#include "job/downloader.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <system_error>
#include <utility>

#include "job/job_state.h"
#include "platform/console.h"
#include "platform/paths.h"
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

// The channel the last update named, for the file as that update left it.
struct KnownChannel {
    std::string path;
    uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    std::string channel;
};
std::mutex channelMu;
std::optional<KnownChannel> knownChannel;

std::optional<std::pair<uintmax_t, std::filesystem::file_time_type>> stampOf(const std::string& path) {
    std::error_code ec;
    const auto p = toFsPath(path);
    const uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return std::make_pair(size, modified);
}

std::string channelOf(const std::string& path) {
    const auto stamp = stampOf(path);
    std::lock_guard lock(channelMu);
    if (!stamp || !knownChannel || knownChannel->path != path || knownChannel->size != stamp->first ||
        knownChannel->modified != stamp->second)
        return "";
    return knownChannel->channel;
}

void rememberChannel(const std::string& path, std::string channel) {
    const auto stamp = stampOf(path);
    std::lock_guard lock(channelMu);
    if (!stamp || channel.empty()) knownChannel.reset();
    else knownChannel = KnownChannel{path, stamp->first, stamp->second, std::move(channel)};
}

// What the page is told while an update runs, set before replacingMu is
// taken and cleared after it is let go; the last full report otherwise.
std::mutex reportMu;
std::optional<ToolsReport> duringUpdate;
ToolsReport lastReport;

// Clears duringUpdate on every way out of an update.
struct UpdateNotice {
    UpdateNotice() {
        std::lock_guard lock(reportMu);
        duringUpdate = lastReport;
        duringUpdate->updating = true;
    }
    ~UpdateNotice() {
        std::lock_guard lock(reportMu);
        duringUpdate.reset();
    }
    UpdateNotice(const UpdateNotice&) = delete;
    UpdateNotice& operator=(const UpdateNotice&) = delete;
    void knownBefore(const std::string& path, const std::string& version) {
        std::lock_guard lock(reportMu);
        duringUpdate->ytdlpPath = path;
        duringUpdate->ytdlp = version;
    }
};

void findOtherTools(ToolsReport& report) {
    report.ffmpeg = findFfmpeg();
    // The one yt-dlp gets, else the first found, with why it gets none.
    if (const auto runtime = chooseJsRuntime().shown) {
        report.jsRuntime = runtime->path;
        report.jsRuntimeVersion = runtime->version;
        report.jsRuntimeText = describeJsRuntime(*runtime);
    }
}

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
    // Never waits for an update, which may take minutes: the notice is up
    // before the update takes the lock, so a failed try finds it.
    for (;;) {
        {
            std::lock_guard lock(reportMu);
            if (duringUpdate) {
                ToolsReport report = *duringUpdate;
                findOtherTools(report);
                return report;
            }
        }
        if (replacingMu.try_lock_shared()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::shared_lock settled(replacingMu, std::adopt_lock);
    auto ytdlp = ensureYtdlp();
    if (!ytdlp) return ytdlp.error();
    ToolsReport report;
    report.ytdlpPath = *ytdlp;
    if (auto version = versionOrReason(*ytdlp)) report.ytdlp = std::move(*version);
    findOtherTools(report);
    report.channel = channelOf(*ytdlp);
    std::lock_guard lock(reportMu);
    lastReport = report;
    return report;
}

UpdateOutcome updateDownloader(const std::string& channel) {
    auto claim = jobState.tryClaimUpdate();
    if (!claim) return {UpdateOutcome::AlreadyRunning, {}, {}, {}};
    UpdateNotice notice;
    std::unique_lock replacing(replacingMu);

    auto ytdlp = ensureYtdlp();
    if (!ytdlp) return {UpdateOutcome::Failed, {}, {}, "yt-dlp setup failed: " + ytdlp.error().message};
    // Usually remembered already, so this starts nothing.
    auto before = ytdlpVersion(*ytdlp);
    notice.knownBefore(*ytdlp, before ? *before : std::string());

    postStdoutLine("🔄 updating " + *ytdlp);
    StopSignal& stop = claim->stopSignal();
    auto output = updateYtdlp(*ytdlp, channel, kUpdateLimit, &stop);
    if (stop.stopped()) {
        postStdoutLine("■ update stopped");
        return {UpdateOutcome::Failed, {}, {}, "update stopped"};
    }
    if (!output) {
        const std::string text = "update failed: " + output.error().message;
        postStdoutLine("✖ " + text);
        return {UpdateOutcome::Failed, {}, {}, text};
    }
    postLines(*output);
    // Something (an antivirus, most often) may take the new file away the
    // moment it lands. An empty one is removed too, so that the next use
    // provisions the built-in copy again.
    const auto left = statPath(*ytdlp);
    if (!left || left->size == 0) {
        if (left) (void)removeFile(*ytdlp);
        postStdoutLine(std::string("✖ ") + kUpdatedCopyMissing);
        return {UpdateOutcome::Failed, {}, std::move(*output), kUpdatedCopyMissing};
    }
    rememberChannel(*ytdlp, channelInUpdateReport(*output));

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
