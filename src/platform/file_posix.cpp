#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <utility>

#include "platform/file.h"
#include "platform/posix_error.h"

namespace quorvel {

File::File(File&& other) noexcept : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
    }
    return *this;
}

File::~File() {
    if (fd >= 0) ::close(fd);
}

bool isOpen(const File& f) { return f.fd >= 0; }

Result<File> openForRead(std::string_view path) {
    File f;
    f.path = std::string(path);
    f.fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return posixError("open", path);
    return f;
}

Result<File> createFile(std::string_view path, unsigned mode) {
    File f;
    f.path = std::string(path);
    f.fd = ::open(f.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (f.fd < 0) return posixError("open", path);
    return f;
}

Result<File> createUniqueFile(std::string_view dir, std::string_view prefix, unsigned mode) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string base(dir);
    if (!base.empty() && base.back() != '/') base += '/';
    base += prefix;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        File f;
        f.path = base + std::to_string(rng() % 10000000000ULL);
        f.fd = ::open(f.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (f.fd >= 0) return f;
        if (errno != EEXIST) return posixError("createtemp", base + "*");
    }
    return Error{"createtemp " + base + "*: too many attempts"};
}

Result<size_t> readSome(File& f, char* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(f.fd, buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return posixError("read", f.path);
    }
}

Result<size_t> readAt(File& f, uint64_t offset, char* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::pread(f.fd, buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return posixError("read", f.path);
    }
}

Result<void> writeAll(File& f, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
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
    if (::fstat(f.fd, &st) != 0) return posixError("stat", f.path);
    return FileInfo{static_cast<uint64_t>(st.st_size), st.st_mtime, S_ISDIR(st.st_mode)};
}

Result<void> closeFile(File& f) {
    if (f.fd < 0) return {};
    const int fd = std::exchange(f.fd, -1);
    if (::close(fd) != 0) return posixError("close", f.path);
    return {};
}

}  // namespace quorvel
