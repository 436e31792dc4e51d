// Writes back what the C runtime made of its command line: every argument as
// UTF-8 followed by a NUL byte on standard output, the number of bytes found
// on standard input on standard error. The exit code is the argument count.
//
//   argv_echo --console-line TEXT   writes TEXT through the console layer
//   argv_echo --sleep MS            sleeps, for tests that need a live child
#include <windows.h>

#include <string>

#include "platform/console.h"

namespace {

std::string utf8(const wchar_t* s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void writeAll(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) return;
        done += n;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--console-line") {
        quorvel::writeStdoutLine(utf8(argv[2]));
        quorvel::writeStderrLine(utf8(argv[2]));
        return 0;
    }
    if (argc == 3 && std::wstring(argv[1]) == L"--sleep") {
        Sleep(static_cast<DWORD>(std::stoul(argv[2])));
        return 0;
    }
    std::string out;
    for (int i = 1; i < argc; ++i) {
        out += utf8(argv[i]);
        out += '\0';
    }
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), out);

    size_t stdinBytes = 0;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) stdinBytes += n;
    writeAll(GetStdHandle(STD_ERROR_HANDLE), "stdin bytes: " + std::to_string(stdinBytes) + "\n");
    return argc - 1;
}
