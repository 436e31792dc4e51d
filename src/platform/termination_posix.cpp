#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "platform/termination.h"

namespace quorvel {

void onTerminationRequest(std::function<void()> onRequest) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    // Blocked here, inherited by every thread started later: only sigwait below takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onRequest = std::move(onRequest)] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        onRequest();
        ::_exit(128 + sig);
    }).detach();
}

}  // namespace quorvel
