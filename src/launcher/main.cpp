#include <chrono>
#include <cstdlib>
#include <thread>

#include "launcher/startup.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "web/router.h"
#include "web/server.h"

int main() {
    using namespace quorvel;
    prepareConsole();

    const int port = pickPort();
    Router router;
    registerRoutes(router);
    const std::string address = pageAddress(port);

    const auto exe = executablePath();
    const std::string exeDir = exe ? dirName(*exe) : std::string();

    auto listener = openListener("127.0.0.1", static_cast<uint16_t>(port));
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

    std::thread([address] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        openBrowser(address);
    }).detach();

    (void)serve(**listener, router);
    return 0;
}
