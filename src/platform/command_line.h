#pragma once
// Windows command lines are one string that each program splits itself.
// These build them so that the usual C-runtime split gives back every
// argument whole. Pure string functions, built on every platform.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One argument by the C-runtime rules: quoted when empty or holding a blank,
// tab, line break or '"'; inside quotes, backslashes are doubled before a '"'
// and before the closing quote, and a '"' becomes \".
std::string quoteArgument(std::string_view arg);
// The program (argv[0] is split without backslash escapes, so it is only
// wrapped in quotes when needed) followed by the quoted arguments.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);
// Puts '^' before every character that cmd.exe treats specially, so text given
// to "cmd /c" reaches the command as written.
std::string escapeForCmd(std::string_view text);

}  // namespace quorvel
