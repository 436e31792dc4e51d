#include "tools/stop_signal.h"

#include <utility>

namespace quorvel {

void StopSignal::stop(bool forExit) {
    std::lock_guard lock(mu_);
    if (forExit) exiting_ = true;
    stopped_ = true;
    for (const ProcessTree& tree : trees_) endProcessTree(tree);
}

StopSignal::Watch StopSignal::watch(const Process& child) {
    auto tree = processTree(child);
    std::lock_guard lock(mu_);
    // Without a handle on its tree the child can still be waited for; only stopping it early is lost.
    trees_.push_back(tree ? std::move(*tree) : ProcessTree{});
    if (stopped_) endProcessTree(trees_.back());
    return Watch(this, std::prev(trees_.end()));
}

StopSignal::Watch::Watch(Watch&& other) noexcept
    : signal_(std::exchange(other.signal_, nullptr)), entry_(other.entry_) {}

StopSignal::Watch::~Watch() {
    if (!signal_) return;
    std::lock_guard lock(signal_->mu_);
    signal_->trees_.erase(entry_);
}

}  // namespace quorvel
