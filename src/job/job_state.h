#pragma once
// The one job's shared state and its owner.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job/start_request.h"
#include "tools/stop_signal.h"
#include "platform/result.h"

namespace quorvel {

inline constexpr size_t kMaxLogLines = 400;
// The log's lines as the status document writes them, all together: the
// oldest lines go first past this, so every poll stays small whatever the
// children print.
inline constexpr size_t kMaxLogBytes = 1024 * 1024;
// A log line, an item's error or the job's error is cut to this many bytes.
inline constexpr size_t kMaxLineBytes = 4096;

struct Item {
    std::string URL;
    std::string Status;
    double Progress = 0;
    std::string File;
    std::string Error;
    double Speed = 0;  // bytes a second, 0 when unknown
    double Size = 0;   // bytes expected or done, 0 when unknown
    double Eta = -1;   // seconds left, -1 when unknown
    std::string Entry; // the name of File in the archive or the folder it went to; not in the status document
};

// The log's lines, oldest first. Each line's JSON string form is made once,
// when the line arrives, and kept in one run of text, so the status document
// (written while mu is held, many times a second) copies the log in one step.
class LogLines {
public:
    LogLines() = default;
    LogLines(std::initializer_list<std::string> lines);

    void push_back(std::string line);
    void pop_front();

    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    const std::string& front() const { return lines_.front(); }
    const std::string& back() const { return lines_.back(); }
    const std::string& operator[](size_t i) const { return lines_[i]; }
    auto begin() const { return lines_.cbegin(); }
    auto end() const { return lines_.cend(); }

    // The lines as JSON strings joined by commas: a JSON array without its brackets.
    std::string_view json() const;
    // The size of json(), give or take one comma.
    size_t jsonBytes() const { return json_.size() - start_; }

private:
    std::deque<std::string> lines_;
    // Each line's JSON form with a comma before it; dropped lines stay in
    // front of start_ until they are half of the text.
    std::string json_;
    size_t start_ = 0;
    std::deque<size_t> jsonSizes_;
};

// The fields of the status document, as plain data: what the owner keeps and
// what a snapshot copies out.
struct JobSnapshot {
    bool Running = false;
    bool Done = false;
    std::string Error;
    std::optional<std::vector<Item>> Items;
    std::optional<LogLines> Log;
    std::string ZipPath;
    std::string ZipName;
    std::string OutputDir;
};

class JobState;

// The right to run the one job. Whoever holds it writes the state; its end
// clears Running, so the next start can claim it.
class JobClaim {
public:
    JobClaim(JobClaim&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    JobClaim& operator=(JobClaim&& other) noexcept;
    JobClaim(const JobClaim&) = delete;
    JobClaim& operator=(const JobClaim&) = delete;
    ~JobClaim();

    // A new job over req's links: every item queued, the last job's outcome gone.
    void begin(const startRequest& req);
    void setOutputDir(std::string dir);
    // Appends under the lock and posts the line to the console, which writes
    // it on a thread of its own in log order.
    void addLog(const std::string& line);
    // Applies change to the item at index under the lock; an index out of range
    // is ignored. change must only assign fields.
    void setItem(int64_t index, const std::function<void(Item&)>& change);
    // The archive written. Done is published by the claim's end, together
    // with Running cleared, so no poll sees a finished job still running.
    void finish(std::string zipPath, std::string zipName);
    void fail(std::string text);
    // Every item not yet done, failed or cancelled becomes "cancelled" after a
    // stop, else "error" with the job's error as its text. The claim's end
    // does it too, so no job ends with an item queued or under way.
    void settleUnfinished();
    // Stopped through JobState::requestStop: steps given it end their children.
    StopSignal& stopSignal() const;
    // The state as the claim's end will publish it (Done included).
    JobSnapshot snapshot() const;

private:
    friend class JobState;
    explicit JobClaim(JobState& state) : state_(&state) {}
    JobState* state_;
};

// The right to replace the downloader. It writes nothing: it only keeps jobs
// from being claimed while it is held, and its end lets them be claimed again.
class UpdateClaim {
public:
    // Stopped through JobState::requestStop, as a job is.
    StopSignal& stopSignal() const;
    UpdateClaim(UpdateClaim&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    UpdateClaim& operator=(UpdateClaim&&) = delete;
    UpdateClaim(const UpdateClaim&) = delete;
    UpdateClaim& operator=(const UpdateClaim&) = delete;
    ~UpdateClaim();

private:
    friend class JobState;
    explicit UpdateClaim(JobState& state) : state_(&state) {}
    JobState* state_;
};

// The one job's shared state. Every field sits behind a private leaf lock held
// only for short in-memory steps; the holder of the claim is the only writer.
class JobState {
public:
    // Test and claim in one hold: of two overlapping starts exactly one gets it.
    std::optional<JobClaim> tryClaim();
    // The same test for an update: a job and an update exclude each other. An
    // update is not a job, so the status document does not show it as running.
    std::optional<UpdateClaim> tryClaimUpdate();

    // The compact status document; fails only for a progress value that is not finite.
    Result<std::string> statusDocument() const;
    JobSnapshot snapshot() const;

    struct Archive {
        std::string path;
        std::string name;
    };
    // The last job's archive once it is done.
    std::optional<Archive> finishedArchive() const;

    // Asks the running job or update to stop: its children's trees end at
    // once, and it winds up on its own thread. False when neither runs.
    // forExit: the program is ending, so the job only cleans up (no archive).
    bool requestStop(bool forExit = false);
    // Waits until no job or update runs, at most timeout; true when none does.
    bool waitIdle(std::chrono::milliseconds timeout) const;
    // The output folder to show, or the archive's folder when none is known.
    std::string folderToShow() const;

private:
    friend class JobClaim;
    friend class UpdateClaim;
    mutable std::mutex mu_;
    mutable std::condition_variable idle_;
    JobSnapshot s_;
    // A new one with every claim, so a stop never reaches the next job.
    std::shared_ptr<StopSignal> stop_;
    bool updating_ = false;
    bool begun_ = false;       // the items are the current claim's
    bool doneAtEnd_ = false;   // finished: Done goes up when the claim ends
    void settleLocked();
};

extern JobState jobState;

// Serialises the fields as the compact status document.
// Fails only for a progress value that is not finite.
Result<std::string> statusDocument(const JobSnapshot& state);

// JSON string and number forms used by the status document.
void appendJsonString(std::string& out, std::string_view text);
Result<void> appendJsonNumber(std::string& out, double value);

}  // namespace quorvel
