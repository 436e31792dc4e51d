// Stand-in for a program the system starts (copied as explorer.exe and
// cmd.exe beside it): appends the raw command line and then each argument,
// one per line, to "<own name>.calls" in its own folder, and ends at once.
#include <windows.h>

#include <string>

namespace {

std::string utf8(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    const DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring log(self, len);
    const size_t dot = log.find_last_of(L'.');
    log = log.substr(0, dot) + L".calls";

    std::string record = utf8(GetCommandLineW()) + "\n";
    for (int i = 1; i < argc; ++i) record += utf8(argv[i]) + "\n";
    record += "--\n";

    HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD n = 0;
    WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &n, nullptr);
    CloseHandle(h);
    return 0;
}
