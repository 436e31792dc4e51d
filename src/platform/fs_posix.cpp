/*
 * Implements the free file-system calls for POSIX: stat, recursive and single directory creation,
 * whole-file writes, removal, and two kinds of move. Errors come back from posixError, or from the
 * std::filesystem error code where that library does the work. moveFileNoReplace never replaces an
 * existing target, while renameFile does.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/native_handle.h"
#include "platform/paths.h"
#include "platform/posix_error.h"

namespace quorvel {

Result<FileInfo> statPath(std::string_view path) {
    struct stat st {};
    const std::string p(path);
    if (::stat(p.c_str(), &st) != 0) return posixError("stat", path);
    return FileInfo{static_cast<uint64_t>(st.st_size), st.st_mtime, S_ISDIR(st.st_mode)};
}

Result<void> createDirectories(std::string_view path, unsigned mode) {
    // cleanPath runs first, so "a//b/./c/" becomes "a/b/c". The recursion then climbs to "a/b",
    // then "a", and stops at ".".
    const std::string p = cleanPath(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        // A name held by something other than a directory is reported as ENOTDIR.
        return posixError("mkdir", p, ENOTDIR);
    }
    const std::string parent = dirName(p);
    if (parent != p && parent != "." && parent != "/") {
        if (auto r = createDirectories(parent, mode); !r) return r;
    }
    if (::mkdir(p.c_str(), mode) != 0) {
        const int err = errno;
        // Another process may have made the directory between the stat and the mkdir; that counts
        // as success.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return posixError("mkdir", p, err);
    }
    return {};
}

Result<void> writeWholeFile(std::string_view path, std::string_view bytes, unsigned mode) {
    const std::string p(path);
    NativeHandle fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return posixError("open", path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posixError("write", path);
        }
        done += static_cast<size_t>(n);
    }
    // Closing is checked because some file systems report write errors only at close.
    if (::close(fd.release()) != 0) return posixError("close", path);
    return {};
}

Result<void> removeFile(std::string_view path) {
    const std::string p(path);
    if (::unlink(p.c_str()) != 0) return posixError("remove", path);
    return {};
}

Result<void> removeAll(std::string_view path) {
    std::error_code ec;
    // remove_all removes a symbolic link itself rather than its target, and succeeds when nothing
    // is at path.
    std::filesystem::remove_all(toFsPath(path), ec);
    if (ec) return Error{"unlinkat " + std::string(path) + ": " + ec.message(), errorKindOf(ec.value())};
    return {};
}

Result<void> createNewDirectory(std::string_view path, unsigned mode) {
    const std::string p(path);
    if (::mkdir(p.c_str(), mode) != 0) return posixError("mkdir", path);
    return {};
}

Result<void> moveFileNoReplace(std::string_view from, std::string_view to) {
    const std::string a(from), b(to);
    // A hard link fails when the name is taken, where rename would replace it.
    if (::link(a.c_str(), b.c_str()) == 0) {
        (void)::unlink(a.c_str());
        return {};
    }
    // Only errors meaning hard links are unavailable fall through to copying; EEXIST and the rest
    // are returned.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) return posixError("link", a + " " + b);
    // Another volume, or one without hard links: copy, then drop the original.
    std::error_code ec;
    std::filesystem::copy_file(toFsPath(a), toFsPath(b), std::filesystem::copy_options::none, ec);
    if (ec) {
        // A partly written target is removed, but a target that already existed is left alone.
        if (ec != std::errc::file_exists) (void)::unlink(b.c_str());
        return Error{"copy " + a + " " + b + ": " + ec.message(), errorKindOf(ec.value())};
    }
    (void)::unlink(a.c_str());
    return {};
}

Result<void> renameFile(std::string_view from, std::string_view to) {
    const std::string a(from), b(to);
    if (::rename(a.c_str(), b.c_str()) != 0) return posixError("rename", a + " " + b);
    return {};
}

}  // namespace quorvel
