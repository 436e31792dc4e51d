#pragma once
#include <string>

namespace quorvel {

inline constexpr int kPreferredPort = 8467;

// 8467 when it can be bound, else a free port chosen by the system, else 8467.
int pickPort();
std::string pageAddress(int port);
// "Quorvel-URL.txt" beside the executable; failures are ignored.
void writeUrlFile(const std::string& exeDir, const std::string& address);
// "Open-Quorvel-Downloader.url" beside the executable; failures are ignored.
void writeShortcutFile(const std::string& exeDir, const std::string& address);
void printBanner(const std::string& address);
void openBrowser(const std::string& address);

}  // namespace quorvel
