#pragma once
#include <string_view>

namespace quorvel {

// Once at start: UTF-8 console output, and no death by a closed pipe.
void prepareConsole();

// Each call writes the line and one line feed as a single write; failures are ignored.
void writeStdoutLine(std::string_view line);
void writeStderrLine(std::string_view line);

}  // namespace quorvel
