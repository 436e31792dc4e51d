/*
 * Answers POSIX path queries from the process environment and the file system: the program's own
 * path from /proc/self/exe, per-user folders from XDG variables or $HOME, the temporary folder
 * from $TMPDIR, a fresh private temp folder, absolute paths against the working directory, and
 * executables on $PATH. Results are joined and cleaned with the string rules of paths.h, and
 * failures come back as Error values built by posixError.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/paths.h"
#include "platform/posix_error.h"
#include "platform/unique_name.h"

namespace quorvel {

Result<std::string> executablePath() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return posixError("readlink", "/proc/self/exe");
    // readlink adds no terminator and cuts silently, so a result that fills the whole 4096-byte
    // buffer may have been cut and is refused.
    if (static_cast<size_t>(n) >= buf.size()) return Error{"readlink /proc/self/exe: path too long"};
    return std::string(buf.data(), static_cast<size_t>(n));
}

Result<std::string> userCacheDir() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
        // A value that is set but relative is an error, not a reason to fall back on $HOME.
        if (xdg[0] != '/') return Error{"path in $XDG_CACHE_HOME is relative"};
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Error{"neither $XDG_CACHE_HOME nor $HOME are defined"};
    return joinPath(home, ".cache");
}

Result<std::string> userDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        if (xdg[0] != '/') return Error{"path in $XDG_DATA_HOME is relative"};
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Error{"neither $XDG_DATA_HOME nor $HOME are defined"};
    return joinPath(home, ".local/share");
}

std::string tempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? std::string(tmp) : std::string("/tmp");
}

Result<std::string> makeUniqueTempDir(std::string_view prefix) {
    const std::string base = tempDir();
    const std::string pattern = joinPath(base, std::string(prefix) + "*");
    std::string path;
    auto made = createUnderUniqueName("mkdirtemp " + pattern, [&](const std::string& token) -> Result<void> {
        path = joinPath(base, std::string(prefix) + token);
        // mkdir fails with EEXIST on a name already taken, so only a folder made by this call is
        // reported; 0700 keeps it private to the user.
        if (::mkdir(path.c_str(), 0700) != 0) return posixError("mkdirtemp", pattern);
        return {};
    });
    if (!made) return made.error();
    return path;
}

Result<std::string> absolutePath(std::string_view path) {
    if (!path.empty() && path[0] == '/') return cleanPath(path);
    std::vector<char> buf(4096);
    if (!::getcwd(buf.data(), buf.size())) return posixError("getwd", "");
    return joinPath(buf.data(), path);
}

std::string lookPath(std::string_view name) {
    if (name.empty()) return "";
    auto isExecutableFile = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
    };
    if (name.find('/') != std::string_view::npos) {
        return isExecutableFile(std::string(name)) ? std::string(name) : "";
    }
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        // An empty PATH entry means the working directory: "/usr/bin:" tries /usr/bin/name, then
        // ./name, and an unset PATH tries only ./name.
        if (dir.empty()) dir = ".";
        std::string candidate = std::move(dir);
        candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace quorvel
