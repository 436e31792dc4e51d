#include "job/job_state.h"

#include "platform/console.h"

namespace quorvel {

JobState jobState;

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
