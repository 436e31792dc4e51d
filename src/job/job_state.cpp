/*
 * Keeps the one job's shared state behind a single lock and hands out the claims that are its only
 * writers. A start takes a JobClaim through tryClaim, calls begin, reports through addLog,
 * setItem, fail and finish, and the claim's destructor settles unfinished items and publishes Done
 * together with Running cleared. An update takes an UpdateClaim instead, and the two exclude each
 * other. Every claim gets a fresh StopSignal, which requestStop fires outside the lock. LogLines
 * keeps the log's JSON text ready, so a status document copies it without re-escaping.
 */
#include "job/job_state.h"

#include "platform/console.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace quorvel {

JobState jobState;

LogLines::LogLines(std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) push_back(line);
}

void LogLines::push_back(std::string line) {
    // Each line's share of json_ is its leading comma plus its escaped form, recorded so pop_front
    // can skip exactly that many bytes later.
    const size_t before = json_.size();
    json_ += ',';
    appendJsonString(json_, line);
    jsonSizes_.push_back(json_.size() - before);
    lines_.push_back(std::move(line));
}

void LogLines::pop_front() {
    // Dropping a line only moves start_ past its bytes, so pop_front is cheap.
    start_ += jsonSizes_.front();
    jsonSizes_.pop_front();
    lines_.pop_front();
    // Compaction waits until dead text outweighs live text. With 10 dead bytes in a 30-byte buffer
    // it waits, and with 16 it erases, so each byte is moved a bounded number of times.
    if (start_ > json_.size() / 2) {
        json_.erase(0, start_);
        start_ = 0;
    }
}

std::string_view LogLines::json() const {
    if (lines_.empty()) return {};
    // The +1 skips the comma that precedes the first kept line, leaving "a","b" with no leading
    // comma. An empty log gives an empty view rather than a lone comma.
    return std::string_view(json_).substr(start_ + 1);
}

std::optional<JobClaim> JobState::tryClaim() {
    std::lock_guard lock(mu_);
    if (s_.Running || updating_) return std::nullopt;
    s_.Running = true;
    // begun_ stays false until begin runs, so a claim that fails before begin leaves the last
    // job's items as they were. Done is likewise cleared only by begin.
    begun_ = false;
    doneAtEnd_ = false;
    // A fresh signal means a stop aimed at the last job does not reach this one.
    stop_ = std::make_shared<StopSignal>();
    return JobClaim(*this);
}

bool JobState::waitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // This is woken by the notify_all in either claim's destructor, since both clear the flags
    // tested here.
    return idle_.wait_for(lock, timeout, [&] { return !s_.Running && !updating_; });
}

bool JobState::requestStop(bool forExit) {
    std::shared_ptr<StopSignal> stop;
    {
        std::lock_guard lock(mu_);
        if (!s_.Running && !updating_) return false;
        stop = stop_;
    }
    // Outside the lock: ending process trees is a system call.
    stop->stop(forExit);
    return true;
}

StopSignal& JobClaim::stopSignal() const {
    std::lock_guard lock(state_->mu_);
    return *state_->stop_;
}

JobSnapshot JobClaim::snapshot() const {
    std::lock_guard lock(state_->mu_);
    JobSnapshot s = state_->s_;
    // This previews what the destructor will publish, so the history written before the claim ends
    // agrees with the first poll showing the job finished.
    if (state_->doneAtEnd_) s.Done = true;
    return s;
}

std::optional<UpdateClaim> JobState::tryClaimUpdate() {
    std::lock_guard lock(mu_);
    if (s_.Running || updating_) return std::nullopt;
    updating_ = true;
    stop_ = std::make_shared<StopSignal>();
    return UpdateClaim(*this);
}

StopSignal& UpdateClaim::stopSignal() const {
    std::lock_guard lock(state_->mu_);
    return *state_->stop_;
}

UpdateClaim::~UpdateClaim() {
    if (!state_) return;
    std::lock_guard lock(state_->mu_);
    state_->updating_ = false;
    state_->idle_.notify_all();
}

Result<std::string> JobState::statusDocument() const {
    std::lock_guard lock(mu_);
    return quorvel::statusDocument(s_);
}

JobSnapshot JobState::snapshot() const {
    std::lock_guard lock(mu_);
    return s_;
}

std::optional<JobState::Archive> JobState::finishedArchive() const {
    std::lock_guard lock(mu_);
    if (!s_.Done || s_.ZipPath.empty()) return std::nullopt;
    return Archive{s_.ZipPath, s_.ZipName};
}

std::string JobState::folderToShow() const {
    std::string folder, zipPath;
    {
        std::lock_guard lock(mu_);
        folder = s_.OutputDir;
        zipPath = s_.ZipPath;
    }
    if (folder.empty() && !zipPath.empty()) folder = dirName(zipPath);
    return folder;
}

JobClaim& JobClaim::operator=(JobClaim&& other) noexcept {
    if (this != &other) {
        // The moved-to old claim ends this one's previous state through its destructor before the
        // new pointer is taken.
        JobClaim old(std::move(*this));
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

JobClaim::~JobClaim() {
    if (!state_) return;
    std::lock_guard lock(state_->mu_);
    // This settles before Done and Running change, so no poll sees a finished job with an item
    // still queued or downloading.
    state_->settleLocked();
    // In one hold: the first poll that shows the result also accepts a new start.
    state_->s_.Done = state_->doneAtEnd_;
    state_->doneAtEnd_ = false;
    state_->begun_ = false;
    state_->s_.Running = false;
    state_->idle_.notify_all();
}

void JobClaim::begin(const startRequest& req) {
    std::vector<Item> items;
    items.reserve(req.URLs.size());
    // Each item starts as "queued" with its fields at their unknown values: Size 0 and Eta -1.
    for (const auto& url : req.URLs) items.push_back(Item{url, "queued", 0, "", "", 0, 0, -1, ""});
    std::lock_guard lock(state_->mu_);
    JobSnapshot& s = state_->s_;
    state_->begun_ = true;
    state_->doneAtEnd_ = false;
    s.Done = false;
    s.Error.clear();
    s.ZipPath.clear();
    s.ZipName = req.ZipName;
    s.Items = std::move(items);
    s.OutputDir = req.OutputDir;
}

void JobClaim::setOutputDir(std::string dir) {
    std::lock_guard lock(state_->mu_);
    state_->s_.OutputDir = std::move(dir);
}

void JobClaim::addLog(const std::string& line) {
    // Copying one byte past the limit bounds the copy for any line length, while still leaving
    // cutUtf8 more than the limit to cut.
    std::string kept = line.substr(0, kMaxLineBytes + 1);
    cutUtf8(kept, kMaxLineBytes);
    std::lock_guard lock(state_->mu_);
    auto& log = state_->s_.Log;
    if (!log) log.emplace();
    postStdoutLine(kept);  // posted under the lock, so the console keeps log order
    log->push_back(std::move(kept));
    while (log->size() > 1 && (log->size() > kMaxLogLines || log->jsonBytes() > kMaxLogBytes)) log->pop_front();
}

void JobClaim::setItem(int64_t index, const std::function<void(Item&)>& change) {
    std::lock_guard lock(state_->mu_);
    auto& items = state_->s_.Items;
    // A job with no items (an empty optional) ignores every index, as does a negative or too-large
    // one.
    if (!items || index < 0 || static_cast<uint64_t>(index) >= items->size()) return;
    Item& item = (*items)[static_cast<size_t>(index)];
    change(item);
    // change may have set an error longer than the limit, so the cut comes after it.
    cutUtf8(item.Error, kMaxLineBytes);
}

void JobClaim::finish(std::string zipPath, std::string zipName) {
    std::lock_guard lock(state_->mu_);
    state_->s_.ZipPath = std::move(zipPath);
    state_->s_.ZipName = std::move(zipName);
    state_->doneAtEnd_ = true;
}

void JobClaim::settleUnfinished() {
    std::lock_guard lock(state_->mu_);
    state_->settleLocked();
}

void JobState::settleLocked() {
    // A claim that never began a job holds the last job's items: not its to touch.
    if (!begun_ || !s_.Items) return;
    const bool stopped = stop_ && stop_->stopped();
    for (Item& item : *s_.Items) {
        // Items already ended keep their status. Only queued, downloading or compressing ones are
        // rewritten, with speed and ETA reset to unknown.
        if (item.Status == "done" || item.Status == "error" || item.Status == "cancelled") continue;
        item.Speed = 0;
        item.Eta = -1;
        if (stopped) {
            item.Status = "cancelled";
        } else {
            item.Status = "error";
            item.Error = s_.Error.empty() ? "the job ended before this link was fetched" : s_.Error;
        }
    }
}

void JobClaim::fail(std::string text) {
    cutUtf8(text, kMaxLineBytes);
    std::lock_guard lock(state_->mu_);
    state_->s_.Error = std::move(text);
}

}  // namespace quorvel
