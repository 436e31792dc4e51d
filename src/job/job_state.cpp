#include "job/job_state.h"

#include "platform/console.h"

namespace quorvel {

JobState jobState;

void JobState::addLog(const std::string& line) {
    std::lock_guard lock(mu);
    if (!Log) Log.emplace();
    Log->push_back(line);
    if (Log->size() > kMaxLogLines) Log->erase(Log->begin(), Log->begin() + static_cast<std::ptrdiff_t>(Log->size() - kMaxLogLines));
    writeStdoutLine(line);
}

void JobState::setItem(int64_t index, const std::function<void(Item&)>& change) {
    std::lock_guard lock(mu);
    if (!Items || index < 0 || static_cast<uint64_t>(index) >= Items->size()) return;
    change((*Items)[static_cast<size_t>(index)]);
}

}  // namespace quorvel
