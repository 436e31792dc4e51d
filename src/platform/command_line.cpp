/*
 * Builds Windows command-line strings from a program and its arguments, and escapes text for
 * cmd.exe.
 */
#include "platform/command_line.h"

namespace quorvel {

std::string quoteArgument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        // Backslashes wait until the next character shows how many to write: before a quote they
        // are doubled plus one, so a\"b becomes "a\\\"b".
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args) {
    // An empty program is written as "" so it still holds its place on the line.
    const bool quoted = program.empty() || program.find_first_of(" \t") != std::string_view::npos;
    std::string line;
    if (quoted) line += '"';
    line += program;
    if (quoted) line += '"';
    for (const auto& a : args) {
        line += ' ';
        line += quoteArgument(a);
    }
    return line;
}

std::string escapeForCmd(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '^': case '&': case '|': case '<': case '>':
            case '(': case ')': case '%': case '!': case '"':
                out += '^';
                break;
            default:
                break;
        }
        out += c;
    }
    return out;
}

}  // namespace quorvel
