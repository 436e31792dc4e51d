/*
 * Answers which yt-dlp a file is and what it can do. parseVersion turns a release-date version
 * into four numbers that versionAtLeast compares in order. readYtdlpVersion runs the file with
 * --version and keeps the first line. ytdlpVersion puts one remembered answer in front of that
 * read, keyed by path, size and modification time and guarded by a mutex. ytdlpCarriesSolver reads
 * the file's bytes and looks for the solver's names inside a single-file build.
 */
#include "tools/ytdlp_version.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/paths.h"
#include "tools/captured_run.h"
#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

using VersionNumbers = std::array<uint64_t, 4>;

// "YYYY.MM.DD" or "YYYY.MM.DD.N"; a missing N counts as 0.
std::optional<VersionNumbers> parseVersion(std::string_view text) {
    constexpr size_t widths[] = {4, 2, 2, 0};  // 0: any number of digits, up to 18
    VersionNumbers numbers{};
    size_t part = 0;
    for (;;) {
        const size_t dot = text.find('.');
        const std::string_view digits = text.substr(0, dot);
        // Each part must have exactly its width: "2025.11.12" gives 2025, 11, 12 and a build of 0,
        // while "2025.1.12" fails on "1". The 18-digit cap keeps the build below 10^18, so the
        // uint64_t can't overflow.
        if (digits.empty() || (widths[part] != 0 ? digits.size() != widths[part] : digits.size() > 18)) return std::nullopt;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            numbers[part] = numbers[part] * 10 + static_cast<uint64_t>(c - '0');
        }
        ++part;
        if (dot == std::string_view::npos) break;
        // A fifth part, as in "2025.11.12.1.2", is refused here, before it could index past the
        // array.
        if (part == numbers.size()) return std::nullopt;
        text.remove_prefix(dot + 1);
    }
    // "2025.11" stops after two parts and is refused; three or four parts are accepted.
    if (part < 3) return std::nullopt;
    return numbers;
}

// The file's identity for the remembered version: a replaced file almost always differs in size or
// modification time.
struct FileStamp {
    uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// nullopt when either query fails, for example on a missing file; ytdlpVersion then neither uses
// nor stores the remembered value.
std::optional<FileStamp> stampOf(const std::string& path) {
    std::error_code ec;
    const auto p = toFsPath(path);
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return stamp;
}

struct RememberedVersion {
    std::string path;
    FileStamp stamp;
    std::string version;
};

// Only one version is remembered: asking about a different path replaces it.
std::mutex rememberedMu;
std::optional<RememberedVersion> remembered;

}  // namespace

bool ytdlpCarriesSolver(const std::string& ytdlp) {
    std::ifstream in(toFsPath(ytdlp), std::ios::binary);
    // A file that can't be opened is treated like a released executable and counts as carrying the
    // solver.
    if (!in) return true;
    // Reads the whole file into memory to search it.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool zipBuild = bytes.starts_with("#!") || bytes.starts_with("PK\x03\x04");
    if (!zipBuild) return true;
    // A zip's member names are stored as they are, ahead of each member and in its directory.
    return bytes.find("yt_dlp_ejs/") != std::string::npos ||
           bytes.find("jsc/_builtin/vendor/yt.solver.lib.js") != std::string::npos;
}

bool versionAtLeast(std::string_view version, std::string_view minimum) {
    const auto have = parseVersion(version);
    const auto want = parseVersion(minimum);
    // std::array compares element by element, so "2025.11.12.1" is at least "2025.11.12" because
    // its build, 1, beats 0. Either side failing to parse gives false.
    return have && want && *have >= *want;
}

Result<std::string> readYtdlpVersion(const std::string& ytdlp, std::chrono::milliseconds limit) {
    // Standard output only: a warning on standard error must not pass for the version.
    auto run = runCaptured(ytdlp, {"--version"}, StdStream::Null, limit);
    if (!run) return run.error();
    const std::string what = ytdlp + " --version";
    // An empty exit code means the run hit its limit before the program ended.
    if (!run->exitCode)
        return Error{what + ": no answer within " + describeLimit(limit)};
    if (*run->exitCode != 0) return Error{what + ": exit status " + std::to_string(*run->exitCode)};
    const std::string_view out = run->output;
    const std::string_view first = trimSpace(out.substr(0, out.find('\n')));
    if (first.empty()) return Error{what + ": printed no version"};
    return std::string(first);
}

Result<std::string> ytdlpVersion(const std::string& ytdlp) {
    // Taken before the read: a file replaced meanwhile differs from it next time and is read again.
    const auto stamp = stampOf(ytdlp);
    // Without a stamp every call starts the program, and its answer is not stored.
    if (stamp) {
        std::lock_guard lock(rememberedMu);
        if (remembered && remembered->path == ytdlp && remembered->stamp == *stamp) return remembered->version;
    }
    auto version = readYtdlpVersion(ytdlp);
    // A failed read is not remembered, so the next call tries again.
    if (version && stamp) {
        std::lock_guard lock(rememberedMu);
        remembered = RememberedVersion{ytdlp, *stamp, *version};
    }
    return version;
}

}  // namespace quorvel
