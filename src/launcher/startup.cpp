/*
 * Opens the loopback listener and gives the page address to the console, the browser and two files
 * beside the executable.
 */
#include "launcher/startup.h"

#include "launcher/banner.h"
#include "platform/console.h"
#include "platform/opener.h"
#include "platform/paths.h"

namespace quorvel {

Result<ListenerPtr> openPreferredListener() {
    if (auto preferred = openListener("127.0.0.1", kPreferredPort)) return preferred;
    if (auto chosen = openListener("127.0.0.1", 0)) return chosen;
    // The last try repeats the preferred port, so the error returned is that port's.
    return openListener("127.0.0.1", kPreferredPort);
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
    const std::string text = bannerText(address);
    std::string_view rest = text;
    // Each line is cut at its line feed and queued for the console; the template's opening line
    // feed gives an empty first line. This relies on every line ending with a line feed, as the
    // template's lines do.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        postStdoutLine(std::string(rest.substr(0, end)));
        rest.remove_prefix(end + 1);
    }
}

void openBrowser(const std::string& address) { openUrl(address); }

}  // namespace quorvel
