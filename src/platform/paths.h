#pragma once
// Paths are UTF-8 std::strings everywhere.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvel {

// Under both rule sets "/" and "\" end the last element (base name, extension,
// directory part). They differ in cleaning and joining: POSIX separates with
// "/" only; Windows with either, writes "\", and keeps drive ("C:") and share
// ("\\srv\share") roots. Both are built everywhere so that each can be tested
// anywhere; the plain calls follow the running system.
enum class PathRules { Posix, Windows };

#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::Windows;
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr PathRules kNativePathRules = PathRules::Posix;
inline constexpr char kPathSeparator = '/';
#endif

// --- pure string rules (path_rules.cpp) ---
[[nodiscard]] constexpr bool isPathSeparator(char c) { return c == '/' || c == '\\'; }
// Last element; "." for an empty path.
std::string baseName(std::string_view path, PathRules rules = kNativePathRules);
// Everything before the last element, cleaned; "." when there is none.
std::string dirName(std::string_view path, PathRules rules = kNativePathRules);
// From the last "." of the last element on, the dot included; "" when none.
std::string extension(std::string_view path);
// Lexical clean: one separator between elements, "." and ".." resolved.
std::string cleanPath(std::string_view path, PathRules rules = kNativePathRules);
// Joins with the rules' separator and cleans; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b, PathRules rules = kNativePathRules);
// A file name every system we run on can create as given: valid UTF-8 of at
// most kMaxFileNameBytes, no control character or any of <>:"/\|?*, no
// trailing dot or space (Windows drops them and names another file), not "."
// or "..", and no Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// CONIN$, CONOUT$) before the first dot, whatever its case.
[[nodiscard]] bool isPortableFileName(std::string_view name);
inline constexpr size_t kMaxFileNameBytes = 255;
// The name a desktop gives the n-th file of one name: "videos (2).zip" for
// "videos.zip" and 2. The stem is cut (at a character's start) so the result
// stays within kMaxFileNameBytes.
std::string numberedFileName(std::string_view name, int n);

// Converts without going through the ANSI code page on Windows.
std::filesystem::path toFsPath(std::string_view utf8);
std::string fromFsPath(const std::filesystem::path& p);

// --- operating-system queries (paths_posix.cpp / paths_windows.cpp) ---
Result<std::string> executablePath();
// Windows: local application data; elsewhere $XDG_CACHE_HOME, else ~/.cache.
Result<std::string> userCacheDir();
// Windows: local application data; elsewhere $XDG_DATA_HOME, else ~/.local/share.
Result<std::string> userDataDir();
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
// A new folder at path: fails with ErrorKind::Exists when anything is there.
Result<void> createNewDirectory(std::string_view path, unsigned mode = 0755);
// Moves a file to a path where nothing is, across volumes too (by copying);
// fails rather than replace anything at to.
Result<void> moveFileNoReplace(std::string_view from, std::string_view to);

}  // namespace quorvel
