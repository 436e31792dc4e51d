#include "launcher/startup.h"

#include "platform/console.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "web/server.h"

namespace quorvel {

int pickPort() {
    if (auto probe = openListener("127.0.0.1", kPreferredPort)) return kPreferredPort;
    auto any = openListener("127.0.0.1", 0);
    if (!any) return kPreferredPort;
    return listenerPort(**any);
}

std::string pageAddress(int port) { return "http://127.0.0.1:" + std::to_string(port); }

void writeUrlFile(const std::string& exeDir, const std::string& address) {
    (void)writeWholeFile(joinPath(exeDir, "Quorvel-URL.txt"), address, 0644);
}

void writeShortcutFile(const std::string& exeDir, const std::string& address) {
    (void)writeWholeFile(joinPath(exeDir, "Open-Quorvel-Downloader.url"),
                         "[InternetShortcut]\r\nURL=" + address + "\r\n", 0644);
}

void printBanner(const std::string& address) {
    const std::string rule = "  " + std::string(46, '=');
    const std::string lines[] = {
        "",
        rule,
        "   QUORVEL YOUTUBE DOWNLOADER",
        rule,
        "  Opening your browser to:",
        "    " + address,
        "",
        "  If the app didn't open automatically, either:",
        "    - open the link above in your browser, or",
        "    - double-click Open-Quorvel-Downloader.url",
        "",
        "  Keep this window open while downloading.",
        "  Close it (or press Ctrl+C) when you're done.",
        "",
    };
    for (const auto& line : lines) postStdoutLine(line);
}

void openBrowser(const std::string& address) { openUrl(address); }

}  // namespace quorvel
