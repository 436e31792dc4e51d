#include "tools/download.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "tools/line_splitter.h"
#include "tools/ytdlp_command.h"
#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// After a short read the reader waits this long so that lines written one at
// a time arrive in batches: a child that flushes every line would otherwise
// wake the reader (and switch tasks) once per line.
constexpr size_t kShortRead = 4 * 1024;
constexpr auto kBatchWait = std::chrono::milliseconds(1);

struct Buffer {
    std::mutex mu;
    std::string text;
};

void reportProgress(const ToolSink& sink, std::string_view line) {
    if (sink.progress) sink.progress(progressValue(line));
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

void readMessages(Pipe& pipe, const ToolSink& sink, Buffer& errBuf) noexcept {
    try {
        LineSplitter lines{kMaxMessageLine, {}, false};
        lines.partial.reserve(kReadChunk);
        auto onLine = [&](std::string_view raw) {
            const std::string_view line = trimSpace(raw);
            if (isProgressLine(line)) {
                reportProgress(sink, line);
            } else if (!line.empty()) {
                if (sink.message) sink.message(std::string(line));  // before errBuf.mu: never hold both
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

// Standard output carries the final path; yt-dlp also puts its progress here
// once --print has made it quiet. Everything but progress lines is kept.
void readOutput(Pipe& pipe, const ToolSink& sink, Buffer& outBuf) noexcept {
    try {
        std::string kept;
        LineSplitter lines;
        auto onLine = [&](std::string_view raw, bool ended) {
            if (isProgressLine(trimSpace(raw))) {
                reportProgress(sink, trimSpace(raw));
                return;
            }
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

}  // namespace

Result<std::string> download(const DownloadRequest& request, const ToolSink& sink) {
    ChildCommand command;
    command.program = request.ytdlpPath;
    command.args = ytdlpArgs(request);
    command.out = StdStream::Pipe;
    command.err = StdStream::Pipe;
    command.hideWindow = true;
    auto child = startProcess(command);
    if (!child) return child.error();

    Buffer outBuf;
    Buffer errBuf;
    std::thread errReader;
    std::thread outReader;
    try {
        errReader = std::thread(readMessages, std::ref(child->err), std::cref(sink), std::ref(errBuf));
        outReader = std::thread(readOutput, std::ref(child->out), std::cref(sink), std::ref(outBuf));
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
    (void)waitProcess(*child);  // yt-dlp's exit status tells nothing the output does not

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
    // The runner gives every link a folder of its own, so the folder identifies the file.
    return downloadOutcome(output, messages, request.workDir);
}

}  // namespace quorvel
