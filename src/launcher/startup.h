#pragma once
#include <string>

#include "platform/result.h"
#include "web/server.h"

namespace quorvel {

inline constexpr int kPreferredPort = 8467;

// The listener on 127.0.0.1: port 8467 when it can be bound, else a port the
// system chooses. The socket that finds a port free is the one kept for serving,
// so no other process can take the port in between. When both fail, 8467 is
// tried once more and that error returned.
Result<ListenerPtr> openPreferredListener();
std::string pageAddress(int port);
// "Quorvel-URL.txt" beside the executable; failures are ignored.
void writeUrlFile(const std::string& exeDir, const std::string& address);
// "Open-Quorvel-Downloader.url" beside the executable; failures are ignored.
void writeShortcutFile(const std::string& exeDir, const std::string& address);
void printBanner(const std::string& address);
void openBrowser(const std::string& address);

}  // namespace quorvel
