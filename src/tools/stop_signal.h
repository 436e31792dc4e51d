#pragma once
// Stopping tool steps from another thread: a step watches its running child
// here, and stop() ends the tree of every child being watched.
#include <atomic>
#include <list>
#include <mutex>

#include "platform/process.h"

namespace quorvel {

class StopSignal {
public:
    // Ends every watched tree, and from now on each tree as soon as it is
    // watched. forExit: the program is ending, so only clean-up is left to do.
    void stop(bool forExit = false);
    bool stopped() const { return stopped_.load(); }
    bool exiting() const { return exiting_.load(); }

    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&&) = delete;
        ~Watch();

    private:
        friend class StopSignal;
        Watch(StopSignal* signal, std::list<ProcessTree>::iterator entry) : signal_(signal), entry_(entry) {}
        StopSignal* signal_ = nullptr;
        std::list<ProcessTree>::iterator entry_;
    };
    // Watches the child until the Watch ends: end it only once the child has been waited for.
    Watch watch(const Process& child);

private:
    mutable std::mutex mu_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> exiting_{false};
    std::list<ProcessTree> trees_;
};

}  // namespace quorvel
