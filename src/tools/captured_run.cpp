/*
 * Runs a program with its output piped. A second thread reads the pipe into a shared Capture,
 * keeping a capped copy and the last non-blank line, while the calling thread waits for the child,
 * with or without a time limit. Afterwards the caller waits a short grace for the reader, then
 * joins it or leaves it running with its own share of the Capture.
 */
#include "tools/captured_run.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tools/line_splitter.h"
#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kMaxLine = 64 * 1024;
// A child killed at the limit may leave a child of its own holding the pipe
// open; the reader is given this long to see the end, then left behind.
constexpr auto kReaderGrace = std::chrono::seconds(2);

// Shared with the reader thread, which may outlive the call.
struct Capture {
    // Guards every field below; the reader holds it while it appends and splits each chunk.
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
    std::string output;
    std::string lastLine;
};

// std::thread copies the shared_ptr into its own storage, so this reference keeps Capture alive
// for as long as the thread runs.
void readAll(Pipe pipe, const std::shared_ptr<Capture>& capture) noexcept {
    try {
        LineSplitter lines{kMaxLine, {}, false};
        auto onLine = [&](std::string_view raw) {
            const std::string_view line = trimSpace(raw);
            if (!line.empty()) capture->lastLine.assign(line);
        };
        auto buf = std::make_unique<char[]>(kReadChunk);
        for (;;) {
            auto got = readPipe(pipe, buf.get(), kReadChunk);
            if (!got || *got == 0) break;
            const std::string_view chunk(buf.get(), *got);
            std::lock_guard lock(capture->mu);
            std::string& output = capture->output;
            // Once the cap is reached, chunks are only split into lines, so lastLine still follows
            // the output to its end.
            if (output.size() < kMaxCapturedOutput) output.append(chunk.substr(0, kMaxCapturedOutput - output.size()));
            feedLines(lines, chunk, onLine);
        }
        std::lock_guard lock(capture->mu);
        finishLines(lines, onLine);
    } catch (...) {
    }
    // Reached however the try block ends, so done is always set and the caller's wait can end.
    std::lock_guard lock(capture->mu);
    capture->done = true;
    capture->ended.notify_all();
}

}  // namespace

// Picks the largest whole unit: 120000 gives "2 minutes", 1000 gives "1 second", 1500 gives "1500
// ms", and 0 gives "0 ms".
std::string describeLimit(std::chrono::milliseconds limit) {
    const auto n = limit.count();
    const auto plural = [](long long count, const char* unit) {
        return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
    };
    if (n > 0 && n % 60000 == 0) return plural(n / 60000, "minute");
    if (n > 0 && n % 1000 == 0) return plural(n / 1000, "second");
    return std::to_string(n) + " ms";
}

Result<CapturedRun> runCaptured(const std::string& program, std::vector<std::string> args, StdStream err,
                                std::optional<std::chrono::milliseconds> limit, StopSignal* stop) {
    ChildCommand command;
    command.program = program;
    command.args = std::move(args);
    command.out = StdStream::Pipe;
    // Standard error either goes into the one pipe or is discarded; it is never sent to a second
    // pipe that nobody reads.
    command.err = err == StdStream::SameAsOut ? StdStream::SameAsOut : StdStream::Null;
    command.hideWindow = true;
    auto child = startProcess(command);
    if (!child) return child.error();
    // Ended after the wait below, so a stop never aims at a reaped child.
    const StopSignal::Watch watching = stop ? stop->watch(*child) : StopSignal::Watch{};
    const auto wait = [&]() -> Result<std::optional<int>> {
        if (limit) return waitProcessFor(*child, *limit);
        auto code = waitProcess(*child);
        if (!code) return code.error();
        return std::optional<int>(*code);
    };

    auto capture = std::make_shared<Capture>();
    std::thread reader;
    try {
        reader = std::thread(readAll, std::move(child->out), capture);
    } catch (const std::system_error& e) {
        child->out = Pipe();  // unread, the child's writes fail instead of blocking
        (void)wait();
        return Error{std::string("start reader: ") + e.what()};
    }
    // The reader drains the pipe during this wait, so a child that writes a lot of output does not
    // block on a full pipe.
    auto exit = wait();

    CapturedRun run;
    bool readToEnd = false;
    {
        std::unique_lock lock(capture->mu);
        readToEnd = capture->ended.wait_for(lock, kReaderGrace, [&] { return capture->done; });
        run.output = capture->output;
        run.lastLine = capture->lastLine;
    }
    if (readToEnd) reader.join();
    else reader.detach();
    // The thread has been joined or detached before any return, because destroying a joinable
    // std::thread ends the program.
    if (!exit) return exit.error();
    run.exitCode = *exit;
    return run;
}

}  // namespace quorvel
