#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/win_file_time.h"
#include "platform/win_text.h"

namespace quorvel {

File::File(File&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), path(std::move(other.path)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle) CloseHandle(handle);
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
    }
    return *this;
}

File::~File() {
    if (handle) CloseHandle(handle);
}

bool isOpen(const File& f) { return f.handle != nullptr; }

namespace {

// Readers let others read, write and delete: an archive being served must not
// block the next job from replacing it.
Result<File> openHandle(std::string_view path, DWORD access, DWORD share, DWORD disposition) {
    File f;
    f.path = std::string(path);
    HANDLE h = CreateFileW(toWide(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return windowsError("open", path, GetLastError());
    f.handle = h;
    return f;
}

// A single ReadFile or WriteFile moves at most a DWORD's worth.
[[nodiscard]] DWORD chunkSize(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, 1u << 30)); }

}  // namespace

Result<File> openForRead(std::string_view path) {
    return openHandle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
}

Result<File> createFile(std::string_view path, unsigned) {
    return openHandle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS);
}

Result<File> createUniqueFile(std::string_view dir, std::string_view prefix, unsigned) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string pattern = joinPath(dir, std::string(prefix) + "*");
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string path = joinPath(dir, std::string(prefix) + std::to_string(rng() % 10000000000ULL));
        HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            File f;
            f.path = path;
            f.handle = h;
            return f;
        }
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return windowsError("createtemp", pattern, err);
    }
    return Error{"createtemp " + pattern + ": too many attempts"};
}

Result<size_t> readSome(File& f, char* buf, size_t n) {
    DWORD got = 0;
    if (!ReadFile(f.handle, buf, chunkSize(n), &got, nullptr)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return size_t{0};
        return windowsError("read", f.path, err);
    }
    return static_cast<size_t>(got);
}

Result<size_t> readAt(File& f, uint64_t offset, char* buf, size_t n) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(f.handle, buf, chunkSize(n), &got, &at)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF) return size_t{0};
        return windowsError("read", f.path, err);
    }
    return static_cast<size_t>(got);
}

Result<void> writeAll(File& f, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(f.handle, bytes.data() + done, chunkSize(bytes.size() - done), &written, nullptr))
            return windowsError("write", f.path, GetLastError());
        done += written;
    }
    return {};
}

Result<FileInfo> fileInfo(File& f) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(f.handle, &data)) return windowsError("stat", f.path, GetLastError());
    FileInfo info;
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified = toUnixTime(data.ftLastWriteTime);
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return info;
}

Result<void> closeFile(File& f) {
    if (!f.handle) return {};
    HANDLE h = std::exchange(f.handle, nullptr);
    if (!CloseHandle(h)) return windowsError("close", f.path, GetLastError());
    return {};
}

}  // namespace quorvel
