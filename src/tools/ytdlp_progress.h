#pragma once
// One link's progress over everything yt-dlp downloads for it: the parts of a
// merge (video, then audio) and the entries of a playlist or of a page with
// several videos, each of which runs from 0 to 100 on its own.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_sink.h"

namespace quorvel {

// Standard-output line that yt-dlp prints before each entry's download:
// "ENTRY:<playlist index or 0>:<entry count or 0>:<format id, parts joined by +>".
inline constexpr std::string_view kEntryPrefix = "ENTRY:";

[[nodiscard]] constexpr bool isEntryLine(std::string_view line) { return line.starts_with(kEntryPrefix); }

// The fields of a trimmed progress line
// "PROGRESS:<percent>|<status>|<index>|<count>|<downloaded>|<total>|<estimate>|<speed>|<eta>|<format id>";
// a line with the percentage alone leaves the rest unknown.
struct ProgressLine {
    double percent = 0;
    int64_t entry = 0;  // 1-based playlist index, 0 when not in a playlist
    int64_t entries = 0;
    double downloaded = 0;
    double total = 0;  // exact, else yt-dlp's estimate, else 0
    double speed = 0;
    double eta = -1;
    std::string formatId;
};
ProgressLine parseProgressLine(std::string_view line);

// Thread-safe: yt-dlp's two streams are read on two threads.
class ProgressAccount {
public:
    using Clock = std::chrono::steady_clock;

    void entryLine(std::string_view line);
    // Where the link stands after this line, read at now: its percentage only
    // ever rises, to 100 at most; its size is the latest estimate, exact once
    // a part is finished; its speed is measured over the link's bytes.
    LinkProgress progressLine(std::string_view line, Clock::time_point now = Clock::now());

private:
    // The part now being fetched; what the last one weighed counts as done. Called with mu_ held.
    void startPart(size_t part);
    // Bytes a second over the window ending at now; reported until it spans enough. Called with mu_ held.
    double measuredSpeed(Clock::time_point now, double reported);

    std::mutex mu_;
    int64_t entry_ = 1;
    int64_t entries_ = 1;
    std::vector<std::string> parts_;  // format ids of the current entry's parts
    size_t part_ = 0;
    double partPercent_ = 0;
    double overall_ = 0;
    double finishedBytes_ = 0;  // of the parts and entries done
    double partBytes_ = 0;      // the current part's size as last known
    // Bytes that arrived for the link, sampled over the last few seconds.
    // yt-dlp's own speed is that of one fragment when it fetches several at
    // once, so the link's speed is taken from how fast its bytes grow.
    double finishedDownloaded_ = 0;
    double partDownloaded_ = 0;
    std::deque<std::pair<Clock::time_point, double>> samples_;
};

}  // namespace quorvel
