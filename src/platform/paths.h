#pragma once
// Paths are UTF-8 std::strings everywhere. The string rules below follow the
// Windows conventions on every platform: both "/" and "\" end a path element.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// --- pure string rules (path_rules.cpp) ---
[[nodiscard]] constexpr bool isPathSeparator(char c) { return c == '/' || c == '\\'; }
// Last element; "." for an empty path.
std::string baseName(std::string_view path);
// Everything before the last element, cleaned; "." when there is none.
std::string dirName(std::string_view path);
// From the last "." of the last element on, the dot included; "" when none.
std::string extension(std::string_view path);
// Lexical clean: one separator between elements, "." and ".." resolved.
std::string cleanPath(std::string_view path);
// Joins with the native separator and cleans; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b);

// Converts without going through the ANSI code page on Windows.
std::filesystem::path toFsPath(std::string_view utf8);
std::string fromFsPath(const std::filesystem::path& p);

// --- operating-system queries (paths_posix.cpp / paths_windows.cpp) ---
Result<std::string> executablePath();
// Windows: local application data; elsewhere $XDG_CACHE_HOME, else ~/.cache.
Result<std::string> userCacheDir();
std::string tempDir();
// Creates a new folder "<prefix><random>" in tempDir() that did not exist before.
Result<std::string> makeUniqueTempDir(std::string_view prefix);
// Absolute and cleaned, resolved against the working directory.
Result<std::string> absolutePath(std::string_view path);
// Looks an executable up on the search path; "" when not found.
std::string lookPath(std::string_view name);

// --- file-system operations (fs_posix.cpp / fs_windows.cpp) ---
struct FileInfo {
    uint64_t size = 0;
    std::time_t modified = 0;  // seconds since the epoch
    bool isDirectory = false;
};
// Succeeds for any existing entry, file or folder.
Result<FileInfo> statPath(std::string_view path);
Result<void> createDirectories(std::string_view path, unsigned mode = 0755);
// Creates or truncates and writes the whole content.
Result<void> writeWholeFile(std::string_view path, std::string_view bytes, unsigned mode);
Result<void> removeFile(std::string_view path);
Result<void> removeAll(std::string_view path);
Result<void> renameFile(std::string_view from, std::string_view to);

}  // namespace quorvel
