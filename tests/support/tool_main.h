#pragma once
// The entry point of the stand-in tools. The including file defines toolMain,
// which gets the arguments after the program name as UTF-8. On Windows they
// are read as UTF-16 (wmain; link with -municode), so names outside the ANSI
// code page arrive whole.
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

int toolMain(const std::vector<std::string>& args);

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
        args.push_back(std::move(s));
    }
    return toolMain(args);
}
#else
int main(int argc, char** argv) { return toolMain(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
