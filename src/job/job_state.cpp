#include "job/job_state.h"

#include "platform/console.h"

namespace quorvel {

JobState jobState;

LogLines::LogLines(std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) push_back(line);
}

void LogLines::push_back(std::string line) {
    const size_t before = json_.size();
    json_ += ',';
    appendJsonString(json_, line);
    jsonSizes_.push_back(json_.size() - before);
    lines_.push_back(std::move(line));
}

void LogLines::pop_front() {
    start_ += jsonSizes_.front();
    jsonSizes_.pop_front();
    lines_.pop_front();
    if (start_ > json_.size() / 2) {
        json_.erase(0, start_);
        start_ = 0;
    }
}

std::string_view LogLines::json() const {
    if (lines_.empty()) return {};
    return std::string_view(json_).substr(start_ + 1);
}

void JobState::addLog(const std::string& line) {
    std::lock_guard lock(mu);
    if (!Log) Log.emplace();
    Log->push_back(line);
    while (Log->size() > kMaxLogLines) Log->pop_front();
    writeStdoutLine(line);
}

void JobState::setItem(int64_t index, const std::function<void(Item&)>& change) {
    std::lock_guard lock(mu);
    if (!Items || index < 0 || static_cast<uint64_t>(index) >= Items->size()) return;
    change((*Items)[static_cast<size_t>(index)]);
}

}  // namespace quorvel
