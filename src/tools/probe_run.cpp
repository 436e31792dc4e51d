#include "tools/probe_run.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "tools/line_splitter.h"
#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

void readOut(Pipe& pipe, ProbeOutput& out) noexcept {
    try {
        auto buf = std::make_unique<char[]>(kReadChunk);
        for (;;) {
            auto got = readPipe(pipe, buf.get(), kReadChunk);
            if (!got || *got == 0) return;
            if (out.json.size() + *got > kMaxProbeOutput) out.tooLarge = true;
            if (!out.tooLarge) out.json.append(buf.get(), *got);
        }
    } catch (...) {
        out.tooLarge = true;
        char buf[4096];
        for (;;) {
            auto got = readPipe(pipe, buf, sizeof buf);
            if (!got || *got == 0) return;
        }
    }
}

void readErr(Pipe& pipe, std::string& kept) noexcept {
    try {
        LineSplitter lines{kMaxMessageLine, {}, false};
        auto onLine = [&](std::string_view raw) {
            const std::string_view line = trimSpace(raw);
            if (!line.empty()) keepMessage(kept, line);
        };
        auto buf = std::make_unique<char[]>(kReadChunk);
        for (;;) {
            auto got = readPipe(pipe, buf.get(), kReadChunk);
            if (!got || *got == 0) break;
            feedLines(lines, std::string_view(buf.get(), *got), onLine);
        }
        finishLines(lines, onLine);
    } catch (...) {
    }
}

}  // namespace

std::vector<std::string> probeArgs(const ProbeRequest& request) {
    // As for a download: a user's own yt-dlp config must not change what is read.
    std::vector<std::string> args = {"-J",         "--flat-playlist", "--no-playlist", "--no-color",
                                     "--encoding", "utf-8",           "--ignore-config", "--no-update"};
    // yt-dlp runs from the cache folder and would not see tools beside our program.
    if (!request.ffmpegPath.empty()) args.insert(args.end(), {"--ffmpeg-location", request.ffmpegPath});
    if (!request.jsRuntime.empty()) args.insert(args.end(), {"--js-runtimes", request.jsRuntime});
    args.insert(args.end(), request.cookieArgs.begin(), request.cookieArgs.end());
    args.push_back("--");
    args.push_back(request.url);
    return args;
}

Result<ProbeOutput> runProbe(const ProbeRequest& request, std::chrono::milliseconds limit) {
    ChildCommand command;
    command.program = request.ytdlpPath;
    command.args = probeArgs(request);
    command.out = StdStream::Pipe;
    command.err = StdStream::Pipe;
    command.hideWindow = true;
    auto child = startProcess(command);
    if (!child) return child.error();
    // Ended after the wait below, so a stop never aims at a reaped child.
    const StopSignal::Watch watching = request.stop ? request.stop->watch(*child) : StopSignal::Watch{};

    ProbeOutput output;
    std::thread outReader;
    std::thread errReader;
    try {
        outReader = std::thread(readOut, std::ref(child->out), std::ref(output));
        errReader = std::thread(readErr, std::ref(child->err), std::ref(output.messages));
    } catch (const std::system_error& e) {
        // Closing an unread pipe lets the child fail its writes instead of blocking forever.
        if (!outReader.joinable()) child->out = Pipe();
        if (!errReader.joinable()) child->err = Pipe();
        (void)waitProcessFor(*child, limit);
        if (outReader.joinable()) outReader.join();
        return Error{std::string("start reader: ") + e.what()};
    }
    // The limit ends the whole tree, so nothing is left holding the pipes open.
    auto exit = waitProcessFor(*child, limit);
    outReader.join();
    errReader.join();
    if (!exit) return exit.error();
    output.timedOut = !exit->has_value();
    output.stopped = request.stop && request.stop->stopped();
    return output;
}

}  // namespace quorvel
