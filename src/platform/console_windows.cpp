#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/win_text.h"

namespace quorvel {

namespace {

// A console shows UTF-16 text whatever its code page; a pipe or a file gets
// the UTF-8 bytes unchanged.
void writeLine(DWORD which, std::string_view line) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        const std::wstring wide = toWide(bytes);
        size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            if (!WriteConsoleW(h, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
                written == 0)
                return;
            done += written;
        }
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

}  // namespace

// Nothing to do: console text goes out as UTF-16, and the console's code page
// is left alone because it outlives us in the window we were started from.
void prepareConsole() {}

void writeStdoutLine(std::string_view line) { writeLine(STD_OUTPUT_HANDLE, line); }
void writeStderrLine(std::string_view line) { writeLine(STD_ERROR_HANDLE, line); }

}  // namespace quorvel
