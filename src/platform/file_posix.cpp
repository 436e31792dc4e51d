/*
 * Implements the File operations over POSIX descriptors. Each opener fills a File with its path
 * and an O_CLOEXEC descriptor. The read, write, stat and sync calls act on that descriptor and
 * name the path in their errors. createUniqueFile hands the choice of name to
 * createUnderUniqueName and passes an exclusive open as the attempt. closeFile releases the
 * descriptor before closing it, so the File's destructor cannot close it a second time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/posix_error.h"
#include "platform/unique_name.h"

namespace quorvel {

bool isOpen(const File& f) { return f.fd.valid(); }

Result<File> openForRead(std::string_view path) {
    File f;
    f.path = std::string(path);
    f.fd.reset(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.fd) return posixError("open", path);
    return f;
}

Result<File> createFile(std::string_view path, unsigned mode) {
    File f;
    f.path = std::string(path);
    f.fd.reset(::open(f.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!f.fd) return posixError("open", path);
    return f;
}

Result<File> createNewFile(std::string_view path, unsigned mode) {
    File f;
    f.path = std::string(path);
    f.fd.reset(::open(f.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!f.fd) return posixError("create", path);
    return f;
}

Result<File> createUniqueFile(std::string_view dir, std::string_view prefix, unsigned mode) {
    std::string base(dir);
    if (!base.empty() && base.back() != '/') base += '/';
    base += prefix;
    File f;
    // O_EXCL makes a try fail when the name is taken, so an existing file is never opened; f ends
    // up with the path and descriptor set by the callback.
    auto created = createUnderUniqueName("createtemp " + base + "*", [&](const std::string& token) -> Result<void> {
        f.path = base + token;
        f.fd.reset(::open(f.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!f.fd) return posixError("createtemp", base + "*");
        return {};
    });
    if (!created) return created.error();
    return f;
}

Result<size_t> readSome(File& f, char* buf, size_t n) {
    for (;;) {
        // A read interrupted by a signal before any data arrived is retried; 0 means end of file.
        const ssize_t got = ::read(f.fd.get(), buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return posixError("read", f.path);
    }
}

Result<size_t> readAt(File& f, uint64_t offset, char* buf, size_t n) {
    for (;;) {
        // pread leaves the descriptor's file position unchanged.
        const ssize_t got = ::pread(f.fd.get(), buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return posixError("read", f.path);
    }
}

Result<void> writeAll(File& f, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(f.fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posixError("write", f.path);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<FileInfo> fileInfo(File& f) {
    struct stat st {};
    if (::fstat(f.fd.get(), &st) != 0) return posixError("stat", f.path);
    return FileInfo{static_cast<uint64_t>(st.st_size), st.st_mtime, S_ISDIR(st.st_mode)};
}

Result<void> syncFile(File& f) {
    if (::fsync(f.fd.get()) != 0) return posixError("fsync", f.path);
    return {};
}

Result<void> closeFile(File& f) {
    if (!f.fd) return {};
    // release() hands over the descriptor first, so the destructor does not close it again even
    // when close reports an error.
    if (::close(f.fd.release()) != 0) return posixError("close", f.path);
    return {};
}

}  // namespace quorvel
