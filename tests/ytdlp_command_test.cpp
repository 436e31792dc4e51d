#include <gtest/gtest.h>

#include "tools/ytdlp_command.h"

namespace quorvel {
namespace {

TEST(FormatSelector, PicksTheRowByExactFormatAndHeightFilterByExactResolution) {
    struct Case {
        const char* resolution;
        const char* format;
        const char* selector;
    };
    const Case cases[] = {
        {"720", "mp4", "bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]/best"},
        {"best", "mp4", "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best/best"},
        {"1080", "webm", "bestvideo[height<=1080][ext=webm]+bestaudio[ext=webm]/best[height<=1080][ext=webm]/best[height<=1080]/best"},
        {"best", "webm", "bestvideo[ext=webm]+bestaudio[ext=webm]/best[ext=webm]/best/best"},
        {"480", "mkv", "bestvideo[height<=480]+bestaudio/best[height<=480]/best"},
        {"best", "mkv", "bestvideo+bestaudio/best/best"},
        // Only the exact words count: capitals fall through unchanged.
        {"720", "MP4", "bestvideo[height<=720]+bestaudio/best[height<=720]/best"},
        {"Best", "mp4", "bestvideo[height<=Best][ext=mp4]+bestaudio[ext=m4a]/best[height<=Best][ext=mp4]/best[height<=Best]/best"},
        {"", "", "bestvideo[height<=]+bestaudio/best[height<=]/best"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatSelector(c.resolution, c.format), c.selector) << c.resolution << " / " << c.format;
    }
}

TEST(YtdlpArgs, WholeVectorWithAndWithoutCookieArguments) {
    const std::string selector = "bestvideo[height<=720]+bestaudio/best[height<=720]/best";
    const std::vector<std::string> head = {
        "-f", selector, "--merge-output-format", "MP4", "--no-playlist", "--newline", "--progress", "--no-color",
        "--progress-template", "download:PROGRESS:%(progress._percent_str)s", "--print", "after_move:filepath",
        "-o", "/tmp/quorvel_1/%(title).80B.%(ext)s",
    };

    auto expected = head;
    expected.insert(expected.end(), {"--", "-link-with-hyphen"});
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "-link-with-hyphen", "/tmp/quorvel_1/", "%(title).80B.%(ext)s", "720", "MP4", {}}),
              expected);

    expected = head;
    expected.insert(expected.end(), {"--cookies-from-browser", "firefox", "--", "https://example.test/v?a=1&b=2"});
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "https://example.test/v?a=1&b=2", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "720", "MP4",
                         {"--cookies-from-browser", "firefox"}}),
              expected);
}

}  // namespace
}  // namespace quorvel
