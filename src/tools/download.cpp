#include "tools/download.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "platform/process.h"
#include "tools/line_splitter.h"
#include "tools/ytdlp_command.h"
#include "tools/ytdlp_output.h"
#include "tools/ytdlp_progress.h"

namespace quorvel {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// yt-dlp's words when no format matches the selector. Without ffmpeg the
// selector asks only for single files, so this means the link has none.
constexpr std::string_view kFormatUnavailable = "Requested format is not available";
// yt-dlp's warning when it fetches fragments side by side.
constexpr std::string_view kOneThreadSpeed = "The download speed shown is only of one thread";
constexpr const char* kNeedsFfmpeg =
    "ffmpeg is needed for this link: it offers video and audio only as separate streams, which ffmpeg merges "
    "(put ffmpeg beside the program or on the PATH)";
// Chrome, Edge and Brave on Windows lock their cookie database while they run
// and encrypt it with a key yt-dlp can't always get; these are its words.
constexpr std::string_view kCookieCopyFailed = "Could not copy ";
constexpr std::string_view kCookieDatabase = "cookie database";
constexpr std::string_view kCookieDecryptFailed = "Failed to decrypt with DPAPI";
constexpr const char* kBrowserCookiesLocked =
    "the browser's cookies could not be read (it locks and encrypts them): close the browser fully, or use Firefox, "
    "or export a cookies.txt and place it beside the program";

bool browserCookiesLocked(const std::string& error) {
    const size_t copy = error.find(kCookieCopyFailed);
    return error.find(kCookieDecryptFailed) != std::string::npos ||
           (copy != std::string::npos && error.find(kCookieDatabase, copy) != std::string::npos);
}
// After a short read the reader waits this long so that lines written one at
// a time arrive in batches: a child that flushes every line would otherwise
// wake the reader (and switch tasks) once per line.
constexpr size_t kShortRead = 4 * 1024;
constexpr auto kBatchWait = std::chrono::milliseconds(1);
// What is kept of standard output: its lines are paths, so a longer line is
// no path, and past the total whatever the tool prints is dropped.
constexpr size_t kMaxOutputLine = 64 * 1024;
constexpr size_t kMaxKeptOutput = 16 * 1024 * 1024;

struct Buffer {
    std::mutex mu;
    std::string text;
};

constexpr std::string_view kSubtitlesPrefix = "SUBS:";

// What the two readers share besides their buffers.
struct Reporting {
    const ToolSink& sink;
    ProgressAccount account;
    bool missingSubtitles = false;  // an entry had none in the languages asked for; output reader only
};

// yt-dlp prints the subtitles it will fetch as JSON, or a quoted "NA", null
// or an empty object when there are none.
[[nodiscard]] bool namesNoSubtitles(std::string_view json) {
    json = trimSpace(json);
    return json.empty() || json == "null" || json == "NA" || json == "\"NA\"" || json == "{}";
}

void reportProgress(Reporting& reporting, std::string_view line) {
    const LinkProgress value = reporting.account.progressLine(line);
    if (reporting.sink.progress) reporting.sink.progress(value);
}

// Reads the pipe to its end (a read error counts as the end), handing each chunk on.
template <class OnChunk>
void readToEnd(Pipe& pipe, OnChunk&& onChunk) {
    auto buf = std::make_unique<char[]>(kReadChunk);
    for (;;) {
        auto got = readPipe(pipe, buf.get(), kReadChunk);
        if (!got || *got == 0) return;
        onChunk(std::string_view(buf.get(), *got));
        if (*got < kShortRead) std::this_thread::sleep_for(kBatchWait);
    }
}

// Keeps the child from blocking on a full pipe after a reader gave up.
void drain(Pipe& pipe) noexcept {
    char buf[4096];
    for (;;) {
        auto got = readPipe(pipe, buf, sizeof buf);
        if (!got || *got == 0) return;
    }
}

void readMessages(Pipe& pipe, Reporting& reporting, Buffer& errBuf) noexcept {
    try {
        LineSplitter lines{kMaxMessageLine, {}, false};
        lines.partial.reserve(kReadChunk);
        auto onLine = [&](std::string_view raw) {
            const std::string_view line = trimSpace(raw);
            if (isProgressLine(line)) {
                reportProgress(reporting, line);
            } else if (line.find(kOneThreadSpeed) != std::string_view::npos) {
                // Not so here: the speed shown is measured over all of the link's bytes.
            } else if (!line.empty()) {
                if (reporting.sink.message) reporting.sink.message(std::string(line));  // before errBuf.mu: never hold both
                std::lock_guard lock(errBuf.mu);
                keepMessage(errBuf.text, line);
            }
        };
        readToEnd(pipe, [&](std::string_view chunk) { feedLines(lines, chunk, onLine); });
        finishLines(lines, onLine);
    } catch (...) {
        drain(pipe);
    }
}

// Standard output carries the finished files' paths and each entry's line;
// yt-dlp also puts its progress here once --print has made it quiet. Every
// other line is kept.
void readOutput(Pipe& pipe, Reporting& reporting, Buffer& outBuf) noexcept {
    try {
        std::string kept;
        LineSplitter lines{kMaxOutputLine, {}, false};
        auto onLine = [&](std::string_view raw, bool ended) {
            const std::string_view line = trimSpace(raw);
            if (isProgressLine(line)) {
                reportProgress(reporting, line);
                return;
            }
            if (isEntryLine(line)) {
                reporting.account.entryLine(line);
                return;
            }
            if (line.starts_with(kSubtitlesPrefix)) {
                if (namesNoSubtitles(line.substr(kSubtitlesPrefix.size()))) reporting.missingSubtitles = true;
                return;
            }
            if (kept.size() + raw.size() + 1 > kMaxKeptOutput) return;
            kept += raw;
            if (ended) kept += '\n';
        };
        readToEnd(pipe, [&](std::string_view chunk) {
            feedLines(lines, chunk, [&](std::string_view line) { onLine(line, true); });
        });
        finishLines(lines, [&](std::string_view line) { onLine(line, false); });
        std::lock_guard lock(outBuf.mu);
        outBuf.text += kept;
    } catch (...) {
        drain(pipe);
    }
}

std::string stemOf(const std::string& path) {
    const std::string base = baseName(path);
    const std::string ext = extension(path);
    return base.substr(0, base.size() - std::min(base.size(), ext.size()));
}

// Each file followed by the subtitle files yt-dlp wrote beside it ("Talk.en.vtt"
// for "Talk.mp4"). The link's folder holds only this link's files.
std::vector<std::string> withSubtitleFiles(const std::vector<std::string>& files, const std::string& dir) {
    std::vector<std::string> subtitles;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(toFsPath(dir), ec))
        if (entry.is_regular_file(ec) && isSubtitleFile(fromFsPath(entry.path().filename())))
            subtitles.push_back(joinPath(dir, fromFsPath(entry.path().filename())));
    std::sort(subtitles.begin(), subtitles.end());
    std::vector<std::string> all;
    for (const std::string& file : files) {
        all.push_back(file);
        const std::string prefix = stemOf(file) + ".";
        for (const std::string& sub : subtitles)
            if (baseName(sub).starts_with(prefix) && std::find(files.begin(), files.end(), sub) == files.end())
                all.push_back(sub);
    }
    return all;
}

// The notes on one link's files that the choice calls for.
void noteOutcome(const DownloadRequest& request, const std::vector<std::string>& files, const Reporting& reporting,
                 const ToolSink& sink) {
    if (!sink.message) return;
    const MediaChoice& media = request.media;
    const bool haveFfmpeg = !request.ffmpegPath.empty();
    if (wantsSubtitles(media, haveFfmpeg) && reporting.missingSubtitles)
        sink.message("no subtitles in " + media.subLangs + " for this link");
    if (media.audioOnly || !haveFfmpeg) return;
    for (const std::string& file : files) {
        const std::string ext = extension(file);
        const std::string wanted = "." + request.format;
        // A merge that webm can't hold lands in mkv by design.
        if (ext == wanted || (request.format == "webm" && ext == ".mkv")) continue;
        sink.message("kept " + baseName(file) + " as it came: its streams can't be copied into " + request.format +
                     " as they are");
    }
}

// Why yt-dlp failed after files arrived: its last error line, or how it ended
// when it said nothing.
std::string partialFailureText(std::string_view messages, const Result<int>& exit) {
    if (!trimSpace(messages).empty()) return failureText(messages);
    if (!exit) return "yt-dlp ended: " + exit.error().message;
    return "yt-dlp ended with exit status " + std::to_string(*exit);
}

}  // namespace

bool isSubtitleFile(std::string_view name) {
    static constexpr std::string_view kSubtitleExtensions[] = {".vtt", ".srt", ".ass", ".ssa", ".ttml", ".lrc",
                                                               ".srv1", ".srv2", ".srv3", ".json3", ".dfxp"};
    const std::string ext = extension(name);
    return std::find(std::begin(kSubtitleExtensions), std::end(kSubtitleExtensions), ext) != std::end(kSubtitleExtensions);
}

Result<Fetched> download(const DownloadRequest& request, const ToolSink& sink) {
    ChildCommand command;
    command.program = request.ytdlpPath;
    command.args = ytdlpArgs(request);
    command.out = StdStream::Pipe;
    command.err = StdStream::Pipe;
    command.hideWindow = true;
    auto child = startProcess(command);
    if (!child) return child.error();
    // Ended after the wait below, so a stop never aims at a reaped child.
    const StopSignal::Watch watching = request.stop ? request.stop->watch(*child) : StopSignal::Watch{};

    Buffer outBuf;
    Buffer errBuf;
    Reporting reporting{sink, {}};
    std::thread errReader;
    std::thread outReader;
    try {
        errReader = std::thread(readMessages, std::ref(child->err), std::ref(reporting), std::ref(errBuf));
        outReader = std::thread(readOutput, std::ref(child->out), std::ref(reporting), std::ref(outBuf));
    } catch (const std::system_error& e) {
        // Closing an unread pipe lets the child fail its writes instead of blocking forever.
        if (!outReader.joinable()) child->out = Pipe();
        if (!errReader.joinable()) child->err = Pipe();
        if (errReader.joinable()) errReader.join();
        (void)waitProcess(*child);
        return Error{std::string("start reader: ") + e.what()};
    }
    errReader.join();
    outReader.join();
    const Result<int> exit = waitProcess(*child);

    std::string output;
    std::string messages;
    {
        std::lock_guard lock(outBuf.mu);
        output = std::move(outBuf.text);
    }
    {
        std::lock_guard lock(errBuf.mu);
        messages = std::move(errBuf.text);
    }
    // The runner gives every link a folder of its own, so the folder identifies its files.
    auto files = downloadOutcome(output, messages, request.workDir);
    if (!files && request.ffmpegPath.empty() && files.error().message.find(kFormatUnavailable) != std::string::npos)
        return Error{kNeedsFfmpeg};
    if (!files && browserCookiesLocked(files.error().message)) return Error{kBrowserCookiesLocked};
    if (!files) return files.error();
    noteOutcome(request, *files, reporting, sink);
    Fetched fetched{request.media.subtitles == "files" ? withSubtitleFiles(*files, request.workDir) : std::move(*files), {}};
    // Ending in failure after some files means some entries of the page did
    // not arrive; after a stop that is no news.
    const bool stopped = request.stop && request.stop->stopped();
    if ((!exit || *exit != 0) && !stopped) fetched.error = partialFailureText(messages, exit);
    return fetched;
}

}  // namespace quorvel
