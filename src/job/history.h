#pragma once
// The record of past jobs, kept across runs in the user's data folder.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job/job_state.h"
#include "job/start_request.h"
#include "platform/result.h"

namespace quorvel {

inline constexpr size_t kMaxHistoryJobs = 200;
inline constexpr int kHistoryVersion = 1;

struct HistoryLink {
    std::string url, status, file, error;
};

struct HistoryRecord {
    std::string id;
    std::string started, ended;  // UTC, "2026-12-15T16:50:00Z"; ended "" while running
    std::string status;          // running, done, failed, stopped, interrupted
    std::string zipPath;
    uint64_t zipSize = 0;
    bool zipExists = false;
    std::string settings = "{}";  // the start request without its links, a JSON object
    std::vector<HistoryLink> links;
};

// The jobs, newest first, with a file behind them once opened. Closed (as in
// tests that run jobs in-process) it records nothing.
class JobHistory {
public:
    // Reads path if it exists. A record still "running" belonged to a run
    // that did not finish it: it becomes "interrupted". A file that can't be
    // read is renamed aside and a new history begins; the returned lines say
    // what happened, for the console.
    std::vector<std::string> open(std::string path);
    // Closes and forgets every record (tests).
    void close();

    struct Started {
        std::string id;  // "" when closed
        Result<void> written;
    };
    Started recordStart(const startRequest& req);
    // The job's end as the status document shows it; status as in HistoryRecord.
    Result<void> recordEnd(const std::string& id, const JobSnapshot& end, std::string status);

    // The records as /api/history answers them, the archives looked at now.
    std::string listJson() const;
    // The archive of job id, if the record names one.
    std::optional<std::string> archiveOf(const std::string& id) const;
    // False when no record has that id.
    Result<bool> forget(const std::string& id);
    Result<void> forgetAll();

private:
    Result<void> save();

    // mu_ guards the records and is held for in-memory steps only; saveMu_
    // orders the file writes, each of which writes the records as they are then.
    mutable std::mutex mu_;
    std::mutex saveMu_;
    std::string path_;
    std::vector<HistoryRecord> records_;
    mutable size_t lastListSize_ = 0;  // to size the next answer's text in one step
};

JobHistory& jobHistory();

// Where the history lives: <data folder>/quorvel/history.json (Windows:
// %LOCALAPPDATA%\Quorvel\history.json).
Result<std::string> historyPath();

// "2026-12-15T16:50:00Z" for t.
std::string utcTimestamp(std::time_t t);

}  // namespace quorvel
