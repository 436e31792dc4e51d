#include "job/job_state.h"

#include "platform/console.h"

namespace quorvel {

JobState jobState;

LogLines::LogLines(std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) push_back(line);
}

void LogLines::push_back(std::string line) {
    std::string json;
    json.reserve(line.size() + 2);
    appendJsonString(json, line);
    jsonBytes_ += json.size();
    lines_.push_back(std::move(line));
    json_.push_back(std::move(json));
}

void LogLines::pop_front() {
    jsonBytes_ -= json_.front().size();
    lines_.pop_front();
    json_.pop_front();
}

void LogLines::appendJson(std::string& out) const {
    for (size_t i = 0; i < json_.size(); ++i) {
        if (i > 0) out += ',';
        out += json_[i];
    }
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
