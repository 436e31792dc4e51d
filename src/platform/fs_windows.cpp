/*
 * Implements the free file-system calls for Windows on the wide-character API, turning UTF-8 paths
 * into Win32 form. Deletion clears a read-only mark and tries again. removeAll walks a tree depth
 * first, deleting entries before their folder, removing links without entering them, and carrying
 * on past failures so that it can report the first. createDirectories climbs through the parents
 * the same way as its POSIX counterpart.
 */
#include <windows.h>

#include <algorithm>

#include "platform/native_handle.h"
#include "platform/paths.h"
#include "platform/win_file_time.h"
#include "platform/win_text.h"

namespace quorvel {

namespace {

[[nodiscard]] bool isDirectory(const std::wstring& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A file marked read-only refuses deletion; clear the mark and try once more.
bool deleteFileForce(const std::wstring& given) {
    const std::wstring path = win32Path(given);
    if (DeleteFileW(path.c_str())) return true;
    // Only access denied can come from the read-only mark; other errors return at once, with the
    // system error left set.
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) {
        // This makes the caller's GetLastError read access denied, whatever GetFileAttributesW
        // left behind.
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Its result is not checked; a failure here shows up as the second DeleteFileW failing.
    SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(path.c_str()) != 0;
}

// Junctions and symbolic links are removed themselves, never followed: a link
// inside a work folder must not take the files it points at with it.
Result<void> removeTree(const std::wstring& given, const std::string& shownPath) {
    // Each level is checked: a short top folder may hold names that run past the limit.
    const std::wstring path = win32Path(given);
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        // An entry that is already missing counts as removed, so removing twice succeeds.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        return windowsError("remove", shownPath, err);
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!deleteFileForce(path)) return windowsError("remove", shownPath, GetLastError());
        return {};
    }
    // A reparse point with the directory flag, such as a junction or a directory link, is not
    // listed; it goes straight to removal of the link itself.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW entry;
        // FindExInfoBasic skips the short 8.3 names, which the walk does not use.
        HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                       nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) return windowsError("open", shownPath, GetLastError());
        ScopeExit closeFind{[find] { FindClose(find); }};
        // Starts as success and keeps only the first failure; the later entries are still
        // attempted.
        Result<void> firstError;
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            auto r = removeTree(path + L"\\" + entry.cFileName, shownPath + "\\" + toUtf8(name));
            if (!r && firstError) firstError = r;
        } while (FindNextFileW(find, &entry));
        // Any failure below leaves the folder non-empty, so removing the folder is not tried.
        if (!firstError) return firstError;
    }
    // The read-only mark is cleared before removal, just as it is for files.
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (!RemoveDirectoryW(path.c_str())) {
        // A symbolic link to a file carries no directory flag but may still be one.
        const DWORD err = GetLastError();
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && DeleteFileW(path.c_str())) return {};
        return windowsError("remove", shownPath, err);
    }
    return {};
}

}  // namespace

Result<FileInfo> statPath(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(toWin32Path(path).c_str(), GetFileExInfoStandard, &data))
        return windowsError("stat", path, GetLastError());
    FileInfo info;
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified = toUnixTime(data.ftLastWriteTime);
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return info;
}

Result<void> createDirectories(std::string_view path, unsigned mode) {
    const std::string p = cleanPath(path);
    const std::wstring wide = toWin32Path(p);
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
        // A file that holds the name fails with ERROR_DIRECTORY.
        return windowsError("mkdir", p, ERROR_DIRECTORY);
    }
    const std::string parent = dirName(p);
    // The recursion ends at "." or where dirName returns its input; an existing parent, such as a
    // drive root, returns at the attribute check above.
    if (parent != p && parent != ".") {
        if (auto r = createDirectories(parent, mode); !r) return r;
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        const DWORD err = GetLastError();
        // Another creator may have won the race, or the folder already exists; either way it is
        // there now.
        if (isDirectory(wide)) return {};
        return windowsError("mkdir", p, err);
    }
    return {};
}

Result<void> writeWholeFile(std::string_view path, std::string_view bytes, unsigned) {
    HANDLE h = CreateFileW(toWin32Path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return windowsError("open", path, GetLastError());
    NativeHandle file(h);
    size_t done = 0;
    while (done < bytes.size()) {
        // Each WriteFile takes at most 1 << 30 bytes, and the loop moves the rest.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
            return windowsError("write", path, GetLastError());
        done += written;
    }
    if (!CloseHandle(file.release())) return windowsError("close", path, GetLastError());
    return {};
}

Result<void> removeFile(std::string_view path) {
    // This uses toWide rather than toWin32Path, because deleteFileForce converts to Win32 form
    // itself.
    if (!deleteFileForce(toWide(path))) return windowsError("remove", path, GetLastError());
    return {};
}

Result<void> removeAll(std::string_view path) {
    // An empty path is treated as nothing to remove and succeeds.
    if (path.empty()) return {};
    return removeTree(toWide(path), std::string(path));
}

Result<void> createNewDirectory(std::string_view path, unsigned) {
    if (!CreateDirectoryW(toWin32Path(path).c_str(), nullptr)) return windowsError("mkdir", path, GetLastError());
    return {};
}

Result<void> moveFileNoReplace(std::string_view from, std::string_view to) {
    // Without MOVEFILE_REPLACE_EXISTING a taken name fails; COPY_ALLOWED crosses volumes.
    if (!MoveFileExW(toWin32Path(from).c_str(), toWin32Path(to).c_str(), MOVEFILE_COPY_ALLOWED)) {
        const DWORD err = GetLastError();
        return windowsError("move", std::string(from) + " " + std::string(to), err);
    }
    return {};
}

Result<void> renameFile(std::string_view from, std::string_view to) {
    // MOVEFILE_REPLACE_EXISTING replaces a file at the target; without MOVEFILE_COPY_ALLOWED the
    // move stays on one volume.
    if (!MoveFileExW(toWin32Path(from).c_str(), toWin32Path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD err = GetLastError();
        return windowsError("rename", std::string(from) + " " + std::string(to), err);
    }
    return {};
}

}  // namespace quorvel
