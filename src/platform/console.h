#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// Once at start: UTF-8 console output, and no death by a closed pipe.
void prepareConsole();

// Each call writes the line and one line feed as a single write, waiting for
// the console to take it; failures are ignored.
void writeStdoutLine(std::string_view line);
void writeStderrLine(std::string_view line);

// Hands the line to the console's writer thread and returns at once, so a
// console that takes no output (a selection in its window, Ctrl-S, a pipe
// nobody reads) never holds up the caller. Lines go out in the order posted,
// made safe by consoleSafe. While the queue is full, lines are dropped; how
// many is said once, where they would have been.
void postStdoutLine(std::string line);
// Waits until the posted lines are written, at most timeoutMs; for tests and exits.
void drainConsole(int timeoutMs = 2000);

// The text with C0 controls other than tab, DEL and C1 controls replaced by
// U+FFFD: text from other machines must not retitle or recolour the terminal.
std::string consoleSafe(std::string_view text);

}  // namespace quorvel
