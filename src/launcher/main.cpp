#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "job/history.h"
#include "job/job_state.h"
#include "job/probe.h"
#include "launcher/startup.h"
#include "launcher/version.h"
#include "platform/console.h"
#include "platform/descriptor_limit.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "web/router.h"
#include "web/server.h"

int main(int argc, char** argv) {
    using namespace quorvel;
    // Answered before anything starts: no handler, no listener, no files beside us.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quorvel %s\n", kVersion);
        return 0;
    }
    // A job's (or an update's) and the probes' children, and the work folder, must not outlive us.
    const auto stopWork = [] {
        prober().endAll();
        if (jobState.requestStop(true)) (void)jobState.waitIdle(std::chrono::seconds(4));
    };
    // First, before any thread: on POSIX the signals it takes are blocked in every thread.
    onTerminationRequest(stopWork);
    prepareConsole();
    // A history that can't be read or written costs the history, never the start.
    if (auto path = historyPath()) {
        for (const std::string& note : jobHistory().open(*path)) writeStdoutLine(note);
    } else {
        writeStdoutLine("⚠ no history: " + path.error().message);
    }
    const auto descriptorLimit = raiseDescriptorLimit();

    auto listener = openPreferredListener();
    const int port = listener ? listenerPort(**listener) : kPreferredPort;
    Router router;
    registerRoutes(router);
    const std::string address = pageAddress(port);

    const auto exe = executablePath();
    const std::string exeDir = exe ? dirName(*exe) : std::string();

    if (!listener) {
        if (exe) writeUrlFile(exeDir, address);
        writeStderrLine("cannot start server: " + listener.error().message);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::exit(1);
    }
    if (exe) {
        writeUrlFile(exeDir, address);
        writeShortcutFile(exeDir, address);
    }
    printBanner(address);

    try {
        std::thread([address] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            openBrowser(address);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the banner still shows the address to open.
    }

    // Serving only ends when the listener fails; say why rather than end quietly.
    // Connections still running use the router, so no local is destroyed.
    if (auto served = serve(**listener, router, serverLimitsFor(descriptorLimit)); !served) {
        writeStderrLine("server stopped: " + served.error().message);
        stopWork();
        std::exit(1);
    }
    return 0;
}
