#include <gtest/gtest.h>

#include "tools/ytdlp_command.h"

namespace quorvel {
namespace {

TEST(FormatSelector, PicksTheRowByExactFormatAndHeightFilterByExactResolution) {
    struct Case {
        const char* resolution;
        const char* format;
        const char* withFfmpeg;     // today's pieces first, then the split-stream fallbacks
        const char* withoutFfmpeg;  // single files only
    };
    const Case cases[] = {
        {"720", "mp4",
         "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]"
         "/bestvideo[height<=720]+bestaudio/bestvideo+bestaudio/best",
         "best[height<=720][ext=mp4]/best[height<=720]/best"},
        {"best", "mp4", "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best/bestvideo+bestaudio/bestvideo+bestaudio/best",
         "best[ext=mp4]/best/best"},
        {"1080", "webm",
         "bestvideo[height<=1080][ext=webm]+bestaudio[ext=webm]/best[height<=1080][ext=webm]/best[height<=1080]"
         "/bestvideo[height<=1080]+bestaudio/bestvideo+bestaudio/best",
         "best[height<=1080][ext=webm]/best[height<=1080]/best"},
        {"best", "webm", "bestvideo[ext=webm]+bestaudio[ext=webm]/best[ext=webm]/best/bestvideo+bestaudio/bestvideo+bestaudio/best",
         "best[ext=webm]/best/best"},
        {"480", "mkv", "bestvideo[height<=480]+bestaudio/best[height<=480]/bestvideo[height<=480]+bestaudio/bestvideo+bestaudio/best",
         "best[height<=480]/best"},
        {"best", "mkv", "bestvideo+bestaudio/best/bestvideo+bestaudio/bestvideo+bestaudio/best", "best/best"},
        // Only the exact words count: capitals fall through unchanged.
        {"720", "MP4", "bestvideo[height<=720]+bestaudio/best[height<=720]/bestvideo[height<=720]+bestaudio/bestvideo+bestaudio/best",
         "best[height<=720]/best"},
        {"Best", "mp4",
         "bestvideo[height<=Best][ext=mp4]+bestaudio[ext=m4a]/best[height<=Best][ext=mp4]/best[height<=Best]"
         "/bestvideo[height<=Best]+bestaudio/bestvideo+bestaudio/best",
         "best[height<=Best][ext=mp4]/best[height<=Best]/best"},
        {"", "", "bestvideo[height<=]+bestaudio/best[height<=]/bestvideo[height<=]+bestaudio/bestvideo+bestaudio/best",
         "best[height<=]/best"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatSelector(c.resolution, c.format, true), c.withFfmpeg) << c.resolution << " / " << c.format;
        EXPECT_EQ(formatSelector(c.resolution, c.format, false), c.withoutFfmpeg) << c.resolution << " / " << c.format;
    }
}

TEST(YtdlpArgs, WholeVectorWithAndWithoutFfmpegAndCookieArguments) {
    const std::string progress =
        "download:PROGRESS:%(progress._percent_str)s|%(progress.status)s|%(info.playlist_index|0)s|"
        "%(info.n_entries|0)s|%(progress.downloaded_bytes|0)s|%(progress.total_bytes|0)s|"
        "%(progress.total_bytes_estimate|0)s|%(progress.speed|0)s|%(progress.eta|-1)s|%(info.format_id)s";
    const std::string entry = "before_dl:ENTRY:%(playlist_index|0)s:%(n_entries|0)s:%(format_id)s";
    // tools: the --ffmpeg-location, --js-runtimes and --remote-components pairs, when given.
    auto vector = [&](const std::string& selector, const std::string& container, std::vector<std::string> tools,
                      std::vector<std::string> tail) {
        std::vector<std::string> v = {"-f", selector, "--merge-output-format", container, "--no-playlist", "--newline",
                                      "--progress", "--no-color", "--progress-template", progress, "--encoding", "utf-8",
                                      "--ignore-config", "--no-update"};
        v.insert(v.end(), tools.begin(), tools.end());
        v.insert(v.end(), {"--print", entry, "--print", "after_move:filepath", "-o", "/tmp/quorvel_1/%(title).80B.%(ext)s"});
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };

    EXPECT_EQ(ytdlpArgs({"yt-dlp", "-link-with-hyphen", "/tmp/quorvel_1/", "%(title).80B.%(ext)s", "720", "MP4", {}, ""}),
              vector("best[height<=720]/best", "MP4", {}, {"--", "-link-with-hyphen"}));
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "https://example.test/v?a=1&b=2", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "720", "mp4",
                         {"--cookies-from-browser", "firefox"}, "/opt/q/ffmpeg"}),
              vector("bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]"
                     "/bestvideo[height<=720]+bestaudio/bestvideo+bestaudio/best",
                     "mp4", {"--ffmpeg-location", "/opt/q/ffmpeg"},
                     {"--cookies-from-browser", "firefox", "--", "https://example.test/v?a=1&b=2"}));
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "u", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "best", "mkv", {"--cookies", "/c.txt"},
                         "/opt/q/ffmpeg", "deno:/opt/q/deno"}),
              vector("bestvideo+bestaudio/best/bestvideo+bestaudio/bestvideo+bestaudio/best", "mkv",
                     {"--ffmpeg-location", "/opt/q/ffmpeg", "--js-runtimes", "deno:/opt/q/deno"},
                     {"--cookies", "/c.txt", "--", "u"}));
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "u", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "720", "mp4", {}, "",
                         "node:C:\\Program Files\\nodejs\\node.exe"}),
              vector("best[height<=720][ext=mp4]/best[height<=720]/best", "mp4",
                     {"--js-runtimes", "node:C:\\Program Files\\nodejs\\node.exe"}, {"--", "u"}));
    DownloadRequest lacksSolver{"yt-dlp", "u", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "best", "mkv", {}, "", "deno:/opt/q/deno"};
    lacksSolver.remoteSolver = true;
    EXPECT_EQ(ytdlpArgs(lacksSolver),
              vector("best/best", "mkv", {"--js-runtimes", "deno:/opt/q/deno", "--remote-components", "ejs:github"}, {"--", "u"}));
    // webm holds few codecs: a merge it can't hold lands in mkv.
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "u", "/w", "t", "best", "webm", {}, "/f"})[3], "webm/mkv");
}

}  // namespace
}  // namespace quorvel
