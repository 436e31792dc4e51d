#pragma once
// What a link holds, asked of yt-dlp before any job: a few at once beside the
// job (never claiming it), each within a time limit, answers kept a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/stop_signal.h"

namespace quorvel {

struct ProbeQuery {
    std::string url;
    std::string cookiesFile;
    std::string cookiesFromBrowser;
};

struct ProbeAnswer {
    enum Kind { Described, Unreadable, TimedOut, Failed } kind = Failed;
    // Described: the description as JSON; Unreadable: yt-dlp's error as item
    // errors show it; Failed: the text for the user.
    std::string text;
};

struct ProbeLimits {
    size_t slots = 4;
    std::chrono::milliseconds runLimit = std::chrono::seconds(60);  // running only, not waiting for a slot
    std::chrono::milliseconds keep = std::chrono::minutes(10);
    size_t maxEntries = 1000;
    size_t maxKept = 200;  // descriptions remembered at most
};

class Prober {
public:
    // ytdlpPath empty: the provisioned downloader.
    explicit Prober(ProbeLimits limits = {}, std::string ytdlpPath = {});
    ProbeAnswer probe(const ProbeQuery& query);
    // The program is ending: every running probe's tree ends, and waiting or later probes fail at once.
    void endAll();

private:
    struct Kept {
        std::chrono::steady_clock::time_point at;
        std::string json;
    };
    ProbeAnswer run(const ProbeQuery& query, const std::vector<std::string>& cookieArgs);

    const ProbeLimits limits_;
    const std::string ytdlpPath_;
    StopSignal stop_;
    std::mutex mu_;
    std::condition_variable slotFree_;
    size_t running_ = 0;
    std::map<std::string, Kept> kept_;
};

// The program's one.
Prober& prober();

// The answer's JSON from yt-dlp's -J output for url: title, kind, duration,
// thumbnail and at most maxEntries entries; nullopt when it is not a description.
std::optional<std::string> describeProbe(const std::string& url, const std::string& ytdlpJson, size_t maxEntries);

}  // namespace quorvel
