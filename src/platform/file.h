#pragma once
// A native file handle with streamed reads and writes. Closed on destruction.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/native_handle.h"
#include "platform/paths.h"
#include "platform/result.h"

namespace quorvel {

struct File {
#ifdef _WIN32
    NativeHandle handle;
#else
    NativeHandle fd;
#endif
    std::string path;  // for error texts
};

[[nodiscard]] bool isOpen(const File& f);
// A missing file fails with ErrorKind::NotFound, a refused one with AccessDenied.
Result<File> openForRead(std::string_view path);
// Read-write, created when missing, truncated when present.
Result<File> createFile(std::string_view path, unsigned mode = 0666);
// Read-write, a new file at path: fails with ErrorKind::Exists when anything
// is there already, so nothing is ever replaced.
Result<File> createNewFile(std::string_view path, unsigned mode = 0666);
// Read-write, a new file "<dir>/<prefix><random>" that did not exist before;
// for building a file beside its final path and renaming it there.
Result<File> createUniqueFile(std::string_view dir, std::string_view prefix, unsigned mode = 0666);
// 0 at the end of the file.
Result<size_t> readSome(File& f, char* buf, size_t n);
Result<size_t> readAt(File& f, uint64_t offset, char* buf, size_t n);
Result<void> writeAll(File& f, std::string_view bytes);
Result<FileInfo> fileInfo(File& f);
Result<void> closeFile(File& f);
// Waits until what was written is on the disk.
Result<void> syncFile(File& f);

// Replaces path's content as one step: the bytes go to a new file beside it,
// which is synced and renamed over path, so a crash or power cut leaves either
// the old content or the new, never a mix.
Result<void> replaceFileContent(std::string_view path, std::string_view bytes);

}  // namespace quorvel
