/*
 * Implements the File operations over Win32 handles, taking UTF-8 paths through toWin32Path.
 * Opening for read shares read, write and delete with others; the creating calls share only read
 * and delete. Each ReadFile or WriteFile moves at most 1 << 30 bytes: writeAll loops over such
 * chunks, while a read simply returns fewer bytes than asked. The mode arguments have no meaning
 * here and are ignored.
 */
#include <windows.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/unique_name.h"
#include "platform/win_file_time.h"
#include "platform/win_text.h"

namespace quorvel {

bool isOpen(const File& f) { return f.handle.valid(); }

namespace {

// Readers let others read, write and delete: an archive being served must not
// block the next job from replacing it.
Result<File> openHandle(std::string_view path, DWORD access, DWORD share, DWORD disposition) {
    File f;
    f.path = std::string(path);
    HANDLE h = CreateFileW(toWin32Path(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return windowsError("open", path, GetLastError());
    f.handle.reset(h);
    return f;
}

// A single ReadFile or WriteFile moves at most a DWORD's worth.
[[nodiscard]] DWORD chunkSize(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, 1u << 30)); }

}  // namespace

Result<File> openForRead(std::string_view path) {
    return openHandle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
}

// CREATE_ALWAYS truncates an existing file to zero length and creates a missing one; while it is
// open, others may read or delete it but not write it.
Result<File> createFile(std::string_view path, unsigned) {
    return openHandle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS);
}

Result<File> createNewFile(std::string_view path, unsigned) {
    File f;
    f.path = std::string(path);
    const std::wstring wide = toWin32Path(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, before GetFileAttributesW can overwrite the last error.
        DWORD err = GetLastError();
        // A folder of that name is refused as access denied: it is taken all the same.
        if (err == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) err = ERROR_FILE_EXISTS;
        return windowsError("create", path, err);
    }
    f.handle.reset(h);
    return f;
}

Result<File> createUniqueFile(std::string_view dir, std::string_view prefix, unsigned) {
    // pattern only names the files in error texts; each try in the callback builds its own path
    // from the token.
    const std::string pattern = joinPath(dir, std::string(prefix) + "*");
    File f;
    auto created = createUnderUniqueName("createtemp " + pattern, [&](const std::string& token) -> Result<void> {
        f.path = joinPath(dir, std::string(prefix) + token);
        HANDLE h = CreateFileW(toWin32Path(f.path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CREATE_NEW fails when the name is taken, so no existing file is opened.
        if (h == INVALID_HANDLE_VALUE) return windowsError("createtemp", pattern, GetLastError());
        f.handle.reset(h);
        return {};
    });
    if (!created) return created.error();
    return f;
}

Result<size_t> readSome(File& f, char* buf, size_t n) {
    DWORD got = 0;
    if (!ReadFile(f.handle.get(), buf, chunkSize(n), &got, nullptr)) {
        const DWORD err = GetLastError();
        // A pipe whose writer has closed reports ERROR_BROKEN_PIPE; like end of file, it reads as
        // 0 bytes.
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return size_t{0};
        return windowsError("read", f.path, err);
    }
    return static_cast<size_t>(got);
}

Result<size_t> readAt(File& f, uint64_t offset, char* buf, size_t n) {
    OVERLAPPED at{};
    // The 64-bit offset is split into the two DWORD halves of OVERLAPPED: offset 0x100000010 gives
    // Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(f.handle.get(), buf, chunkSize(n), &got, &at)) {
        const DWORD err = GetLastError();
        // Only end of file maps to 0 here; unlike readSome, a broken pipe is returned as an error.
        if (err == ERROR_HANDLE_EOF) return size_t{0};
        return windowsError("read", f.path, err);
    }
    return static_cast<size_t>(got);
}

Result<void> writeAll(File& f, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(f.handle.get(), bytes.data() + done, chunkSize(bytes.size() - done), &written, nullptr))
            return windowsError("write", f.path, GetLastError());
        done += written;
    }
    return {};
}

Result<FileInfo> fileInfo(File& f) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(f.handle.get(), &data)) return windowsError("stat", f.path, GetLastError());
    FileInfo info;
    // The size comes in two 32-bit halves: high 1 and low 0x10 give 4294967312 bytes.
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified = toUnixTime(data.ftLastWriteTime);
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return info;
}

Result<void> syncFile(File& f) {
    // FlushFileBuffers writes the system's cached data for the file out to the device.
    if (!FlushFileBuffers(f.handle.get())) return windowsError("flush", f.path, GetLastError());
    return {};
}

Result<void> closeFile(File& f) {
    if (!f.handle) return {};
    // The handle is released before CloseHandle, so the destructor never closes it again.
    if (!CloseHandle(f.handle.release())) return windowsError("close", f.path, GetLastError());
    return {};
}

}  // namespace quorvel
