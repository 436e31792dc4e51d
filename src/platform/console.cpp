#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/console.h"

namespace quorvel {

namespace {

constexpr size_t kMaxQueuedLines = 4096;
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string skippedNotice(size_t count) {
    return "\xE2\x80\xA6 " + std::to_string(count) + " line" + (count == 1 ? "" : "s") +
           " not shown: the console was not taking output";
}

class ConsoleQueue {
public:
    void post(std::string line) {
        std::lock_guard lock(mu_);
        startWriter();
        if (lines_.size() >= kMaxQueuedLines || bytes_ + line.size() > kMaxQueuedBytes) {
            ++dropped_;
            return;
        }
        noteDropped();
        bytes_ += line.size();
        lines_.push_back(std::move(line));
        wake_.notify_one();
    }

    void drain(int timeoutMs) {
        std::unique_lock lock(mu_);
        idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lines_.empty() && !writing_; });
    }

private:
    // The count of dropped lines goes into the queue where they were, ahead of
    // the next line; it may exceed the limits by that one line.
    void noteDropped() {
        if (dropped_ == 0) return;
        lines_.push_back(skippedNotice(dropped_));
        bytes_ += lines_.back().size();
        dropped_ = 0;
    }

    void startWriter() {
        if (started_) return;
        started_ = true;
        // Detached: at exit it may be blocked on a console that takes nothing.
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return !lines_.empty() || dropped_ > 0; });
            if (lines_.empty()) noteDropped();  // caught up: say what was skipped now
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            bytes_ -= line.size();
            writing_ = true;
            lock.unlock();
            writeStdoutLine(consoleSafe(line));
            lock.lock();
            writing_ = false;
            if (lines_.empty()) idle_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, idle_;
    std::deque<std::string> lines_;
    size_t bytes_ = 0;
    size_t dropped_ = 0;
    bool started_ = false;
    bool writing_ = false;
};

// Never destroyed: the writer thread may still use it while the process ends.
ConsoleQueue& consoleQueue() {
    static auto* queue = new ConsoleQueue;
    return *queue;
}

}  // namespace

void postStdoutLine(std::string line) { consoleQueue().post(std::move(line)); }

void drainConsole(int timeoutMs) { consoleQueue().drain(timeoutMs); }

std::string consoleSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pendingContinuations = 0;  // of the UTF-8 sequence being copied
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool continuation = (c & 0xC0) == 0x80;
        if (pendingContinuations > 0 && continuation) {
            --pendingContinuations;
            out += text[i];
            continue;
        }
        pendingContinuations = 0;
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += kReplacement;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += kReplacement;  // U+0080..U+009F, the C1 controls
            ++i;
        } else if (continuation && c <= 0x9F) {
            out += kReplacement;  // a stray byte that an 8-bit terminal reads as a C1 control
        } else {
            if (c >= 0xC0) pendingContinuations = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            out += text[i];
        }
    }
    return out;
}

}  // namespace quorvel
