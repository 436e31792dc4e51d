#include "tools/provision.h"

#include <cstdint>

#include "platform/file.h"
#include "platform/paths.h"

extern "C" {
extern const char quorvel_embed_ytdlp[];
extern const uint64_t quorvel_embed_ytdlp_size;
}

namespace quorvel {

std::string_view ytdlpBinary() { return {quorvel_embed_ytdlp, static_cast<size_t>(quorvel_embed_ytdlp_size)}; }

Result<std::string> ensureYtdlp() {
    auto cache = userCacheDir();
    const std::string folder = joinPath(cache ? *cache : tempDir(), "quorvel-ytdl");
    const std::string file = joinPath(folder, kYtdlpFileName);
    // Whatever is there is used as it is (the user may have put another
    // version in its place), unless it is empty: that runs nothing.
    if (auto there = statPath(file); there && there->size > 0) return file;
    if (auto made = createDirectories(folder, 0755); !made) return made.error();
    // Written under another name and renamed when whole: a write cut short
    // (a crash, a full disk) must not leave a broken program that later jobs run.
    auto part = createUniqueFile(folder, ".yt-dlp-part-", 0755);
    if (!part) return part.error();
    const std::string partPath = part->path;
    auto written = writeAll(*part, ytdlpBinary());
    auto closed = closeFile(*part);
    if (written && closed) {
        if (auto moved = renameFile(partPath, file); moved) return file;
        else written = moved.error();
    }
    (void)removeFile(partPath);
    return written ? closed.error() : written.error();
}

std::string findTool(const std::string& name) {
    if (auto exe = executablePath()) {
        const std::string beside = joinPath(dirName(*exe), name);
        if (statPath(beside)) return beside;
    }
    return lookPath(name);
}

std::string findFfmpeg() {
    std::string found = findTool("ffmpeg.exe");
    return found.empty() ? findTool("ffmpeg") : found;
}

std::string autoCookiesFile() {
    auto exe = executablePath();
    if (!exe) return "";
    const std::string beside = joinPath(dirName(*exe), "cookies.txt");
    return statPath(beside) ? beside : "";
}

}  // namespace quorvel
