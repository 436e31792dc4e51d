#pragma once
// A native file handle with streamed reads and writes. Closed on destruction.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/result.h"

namespace quorvel {

struct File {
#ifdef _WIN32
    void* handle = nullptr;
#else
    int fd = -1;
#endif
    std::string path;  // for error texts

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
};

[[nodiscard]] bool isOpen(const File& f);
Result<File> openForRead(std::string_view path);
// Read-write, created when missing, truncated when present.
Result<File> createFile(std::string_view path, unsigned mode = 0666);
// Read-write, a new file "<dir>/<prefix><random>" that did not exist before;
// for building a file beside its final path and renaming it there.
Result<File> createUniqueFile(std::string_view dir, std::string_view prefix, unsigned mode = 0666);
// 0 at the end of the file.
Result<size_t> readSome(File& f, char* buf, size_t n);
Result<size_t> readAt(File& f, uint64_t offset, char* buf, size_t n);
Result<void> writeAll(File& f, std::string_view bytes);
Result<FileInfo> fileInfo(File& f);
Result<void> closeFile(File& f);

}  // namespace quorvel
