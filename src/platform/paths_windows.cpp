/*
 * Answers the same path queries on Windows through wide-character system calls, converting to and
 * from UTF-8 at the edges. Calls that fill a caller's buffer are first asked for the needed size
 * and are asked again when it grew. lookPath is built from the helpers here: executableExtensions
 * reads PATHEXT once, and findExecutable tries a candidate as named or with each of those
 * extensions, checking with isRegularFile and equalsIgnoreCase.
 */
#include <shlobj.h>
#include <windows.h>

#include <vector>

#include "platform/paths.h"
#include "platform/unique_name.h"
#include "platform/win_text.h"

namespace quorvel {

namespace {

std::wstring environmentVariable(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    // The first call counts the terminator and the second does not: "abc" gives n = 4 and got = 3.
    // A variable that grew in between makes got at least n, and the value is dropped as empty.
    value.resize(got < n ? got : 0);
    return value;
}

[[nodiscard]] bool isRegularFile(const std::wstring& path) {
    const DWORD attrs = GetFileAttributesW(win32Path(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

[[nodiscard]] bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
               CSTR_EQUAL;
}

std::vector<std::wstring> executableExtensions() {
    std::wstring list = environmentVariable(L"PATHEXT");
    if (list.empty()) list = L".COM;.EXE;.BAT;.CMD";
    std::vector<std::wstring> exts;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(L';', start);
        if (end == std::wstring::npos) end = list.size();
        // Only non-empty entries that start with a dot are kept: ".COM;;EXE;.BAT" gives .COM and
        // .BAT.
        if (end > start && list[start] == L'.') exts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return exts;
}

// A name that already ends in an executable extension is tried as it is;
// otherwise each extension is appended in turn.
std::wstring findExecutable(const std::wstring& base, const std::vector<std::wstring>& exts) {
    const size_t dot = base.find_last_of(L'.');
    const size_t sep = base.find_last_of(L"\\/");
    // A dot after the last separator marks an extension. A known one, in any case, means the name
    // is tried only as given, so "tool.exe" never becomes "tool.exe.EXE", while "tool.v2" still
    // gets each extension appended.
    if (dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep)) {
        const std::wstring_view ext = std::wstring_view(base).substr(dot);
        for (const auto& e : exts)
            if (equalsIgnoreCase(ext, e)) return isRegularFile(base) ? base : std::wstring();
    }
    for (const auto& e : exts)
        if (isRegularFile(base + e)) return base + e;
    return {};
}

}  // namespace

Result<std::string> executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return windowsError("GetModuleFileName", "", GetLastError());
        // A cut path fills the buffer exactly, so when n equals the size the buffer doubles and
        // the call is made again: 260, 520, 1040 characters.
        if (n < buf.size()) {
            buf.resize(n);
            return toUtf8(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

Result<std::string> userCacheDir() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    if (FAILED(hr)) {
        // The shell may allocate the string even when the call fails, and that string must be
        // freed with CoTaskMemFree.
        if (path) CoTaskMemFree(path);
        return windowsError("SHGetKnownFolderPath", "LocalAppData", static_cast<DWORD>(hr));
    }
    std::string out = toUtf8(path);
    CoTaskMemFree(path);
    return out;
}

Result<std::string> userDataDir() { return userCacheDir(); }

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // n counts the terminator only when the buffer was too small, so anything above MAX_PATH + 1
    // did not fit.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    // "C:\Temp\" -> "C:\Temp", but "C:\" stays a root.
    if (n > 3 && (buf[n - 1] == L'\\' || buf[n - 1] == L'/')) --n;
    return toUtf8(std::wstring_view(buf, n));
}

Result<std::string> makeUniqueTempDir(std::string_view prefix) {
    const std::string base = tempDir();
    const std::string pattern = joinPath(base, std::string(prefix) + "*");
    std::string path;
    auto made = createUnderUniqueName("mkdirtemp " + pattern, [&](const std::string& token) -> Result<void> {
        path = joinPath(base, std::string(prefix) + token);
        if (!CreateDirectoryW(toWin32Path(path).c_str(), nullptr)) return windowsError("mkdirtemp", pattern, GetLastError());
        return {};
    });
    if (!made) return made.error();
    return path;
}

Result<std::string> absolutePath(std::string_view path) {
    if (path.empty()) path = ".";
    const std::wstring wide = toWide(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (;;) {
        if (size == 0) return windowsError("GetFullPathName", path, GetLastError());
        std::wstring buf(size, L'\0');
        const DWORD n = GetFullPathNameW(wide.c_str(), size, buf.data(), nullptr);
        if (n == 0) return windowsError("GetFullPathName", path, GetLastError());
        // When n is below size, the path fit and n excludes the terminator; otherwise n is the
        // size now needed and the loop asks again.
        if (n < size) {
            buf.resize(n);
            return cleanPath(toUtf8(buf));
        }
        size = n;
    }
}

std::string lookPath(std::string_view name) {
    if (name.empty()) return "";
    const auto exts = executableExtensions();
    const std::wstring wide = toWide(name);
    if (wide.find_first_of(L"\\/:") != std::wstring::npos) return toUtf8(findExecutable(wide, exts));
    const std::wstring path = environmentVariable(L"PATH");
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        // Unlike the POSIX lookup, quoted entries lose their quotes and empty entries are skipped,
        // so the working directory is searched only when PATH names it.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        if (std::wstring found = findExecutable(dir + wide, exts); !found.empty()) return toUtf8(found);
    }
    return "";
}

}  // namespace quorvel
