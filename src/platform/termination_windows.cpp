#include <windows.h>

#include <utility>

#include "platform/termination.h"

namespace quorvel {

namespace {

std::function<void()>* handler = nullptr;

// Runs on a thread the system starts; after a close, log-off or shut-down
// event the system ends the process a few seconds later whatever we do.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (handler) (*handler)();
            ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? STATUS_CONTROL_C_EXIT : 0);
        default:
            return FALSE;
    }
}

}  // namespace

void onTerminationRequest(std::function<void()> onRequest) {
    handler = new std::function<void()>(std::move(onRequest));
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace quorvel
