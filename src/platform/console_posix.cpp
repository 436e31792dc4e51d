/*
 * Writes lines to the standard descriptors; with SIGPIPE ignored by prepareConsole, a write to a
 * closed pipe fails instead of ending the process.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"

namespace quorvel {

namespace {

void writeLine(int fd, std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write or any error other than an interrupt drops the rest of the line.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void prepareConsole() { ::signal(SIGPIPE, SIG_IGN); }

void writeStdoutLine(std::string_view line) { writeLine(STDOUT_FILENO, line); }
void writeStderrLine(std::string_view line) { writeLine(STDERR_FILENO, line); }

}  // namespace quorvel
