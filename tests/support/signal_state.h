#pragma once
// Reading what a process started with from the SigBlk and SigIgn lines of
// /proc/PID/status.
#include <signal.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace quorvel::test {

// "" when nothing is blocked and none of the signals a user ends programs
// with is ignored; else what is wrong. (glibc's posix_spawn leaves its own two
// internal real-time signals ignored; a glibc program takes them back at start.)
inline std::string signalFaults(const std::string& statusLines) {
    std::istringstream in(statusLines);
    std::string name, hex, faults;
    bool sawBlocked = false, sawIgnored = false;
    while (in >> name >> hex) {
        const uint64_t mask = std::stoull(hex, nullptr, 16);
        if (name == "SigBlk:") {
            sawBlocked = true;
            if (mask != 0) faults += "blocked " + hex + "; ";
        } else if (name == "SigIgn:") {
            sawIgnored = true;
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
                if (mask & (uint64_t{1} << (sig - 1))) faults += "ignored " + std::to_string(sig) + "; ";
        }
    }
    if (!sawBlocked || !sawIgnored) faults += "no SigBlk and SigIgn in: " + statusLines;
    return faults;
}

}  // namespace quorvel::test
