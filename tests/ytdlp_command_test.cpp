/*
 * Checks the yt-dlp command line built from a download request, using tables of inputs and
 * expected outputs. formatSelector is tried for each resolution and container, with and without
 * ffmpeg. ytdlpArgs is compared whole against a vector built by a local lambda that fixes the
 * shared flags and their order, and mediaArgs is checked for each audio, subtitle and cover
 * choice. A last test checks the argument list for audio-only downloads with subtitle files. The
 * tests call only free functions and share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/ytdlp_command.h"

namespace quorvel {
namespace {

// With ffmpeg, the selector is expected to try a merged stream in the requested container first,
// then single files, then the container-free fallbacks. Without ffmpeg it never contains a "+",
// because merging two streams needs ffmpeg. For example, "720"/"mp4" without ffmpeg gives
// "best[height<=720][ext=mp4]/best[height<=720]/best".
TEST(FormatSelector, PicksTheRowByExactFormatAndHeightFilterByExactResolution) {
    // One row: the two inputs and the exact selector expected for each setting of the ffmpeg flag.
    struct Case {
        const char* resolution;
        const char* format;
        const char* withFfmpeg;     // today's pieces first, then the split-stream fallbacks
        const char* withoutFfmpeg;  // single files only
    };
    // Only "mp4" and "webm" get an ext filter, and only "best" drops the height filter. "mkv",
    // capitals and the empty string pass through as plain text, so "480"/"mkv" gives
    // "best[height<=480]/best". Repeated pieces such as "best/best" are expected to stay in.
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
    // Each row is checked under both ffmpeg settings, and the streamed resolution and format name
    // the failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(formatSelector(c.resolution, c.format, true), c.withFfmpeg) << c.resolution << " / " << c.format;
        EXPECT_EQ(formatSelector(c.resolution, c.format, false), c.withoutFfmpeg) << c.resolution << " / " << c.format;
    }
}

// Each expectation compares the complete argument vector, so any change in flag order fails here
// as well as any change in content.
TEST(YtdlpArgs, WholeVectorWithAndWithoutFfmpegAndCookieArguments) {
    // The yt-dlp progress template for the download stage. It prints the percentage, then
    // "|"-separated fields, each with a "|default" fallback inside its %(...). This is the line
    // layout that parseProgressLine in the progress tests reads.
    const std::string progress =
        "download:PROGRESS:%(progress._percent_str)s|%(progress.status)s|%(info.playlist_index|0)s|"
        "%(info.n_entries|0)s|%(progress.downloaded_bytes|0)s|%(progress.total_bytes|0)s|"
        "%(progress.total_bytes_estimate|0)s|%(progress.speed|0)s|%(progress.eta|-1)s|%(info.format_id)s";
    // Printed before each download. It yields the "ENTRY:index:count:format" lines that
    // ProgressAccount::entryLine takes, with 0 when there is no playlist.
    const std::string entry = "before_dl:ENTRY:%(playlist_index|0)s:%(n_entries|0)s:%(format_id)s";
    // tools: the --ffmpeg-location, --js-runtimes and --remote-components pairs, when given, and with ffmpeg the remux rule.
    auto vector = [&](const std::string& selector, const std::string& container, std::vector<std::string> tools,
                      std::vector<std::string> tail) {
        // The fixed head: the selector sits at index 1 and the merge container at index 3. The
        // last check in this test reads index 3 directly, so the head must keep this order.
        std::vector<std::string> v = {"-f", selector, "--merge-output-format", container, "--no-playlist", "--newline",
                                      "--progress", "--no-color", "--progress-template", progress, "--encoding", "utf-8",
                                      "--concurrent-fragments", "1", "--mtime", "--ignore-config", "--no-update"};
        v.insert(v.end(), tools.begin(), tools.end());
        // The first case passes a folder with a trailing slash and the others pass one without.
        // Both are expected to yield "/tmp/quorvel_1/%(title)…", so folder and template are joined
        // with exactly one separator.
        v.insert(v.end(), {"--print", entry, "--print", "after_move:filepath", "-o", "/tmp/quorvel_1/%(title).80B.%(ext)s"});
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };

    // No ffmpeg and "MP4" give the plain height selector, while the container is passed on
    // unchanged as "MP4". The link starts with a hyphen, so it must follow "--" to be read as a
    // link and not as an option.
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "-link-with-hyphen", "/tmp/quorvel_1/", "%(title).80B.%(ext)s", "720", "MP4", {}, ""}),
              vector("best[height<=720]/best", "MP4", {}, {"--", "-link-with-hyphen"}));
    // Cookie arguments come after the fixed part and before "--". With ffmpeg, the location pair
    // comes before the mp4 remux rule. A link holding "&" stays a single argument.
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "https://example.test/v?a=1&b=2", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "720", "mp4",
                         {"--cookies-from-browser", "firefox"}, "/opt/q/ffmpeg"}),
              vector("bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]"
                     "/bestvideo[height<=720]+bestaudio/bestvideo+bestaudio/best",
                     "mp4", {"--ffmpeg-location", "/opt/q/ffmpeg", "--remux-video", "mov>mp4/m4v>mp4"},
                     {"--cookies-from-browser", "firefox", "--", "https://example.test/v?a=1&b=2"}));
    // With both ffmpeg and a JS runtime the order is ffmpeg location, then --js-runtimes, then the
    // remux rule, which for mkv is just "mkv".
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "u", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "best", "mkv", {"--cookies", "/c.txt"},
                         "/opt/q/ffmpeg", "deno:/opt/q/deno"}),
              vector("bestvideo+bestaudio/best/bestvideo+bestaudio/bestvideo+bestaudio/best", "mkv",
                     {"--ffmpeg-location", "/opt/q/ffmpeg", "--js-runtimes", "deno:/opt/q/deno", "--remux-video", "mkv"},
                     {"--cookies", "/c.txt", "--", "u"}));
    // The JS runtime is passed even without ffmpeg, and a path with spaces and backslashes stays
    // one argument.
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "u", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "720", "mp4", {}, "",
                         "node:C:\\Program Files\\nodejs\\node.exe"}),
              vector("best[height<=720][ext=mp4]/best[height<=720]/best", "mp4",
                     {"--js-runtimes", "node:C:\\Program Files\\nodejs\\node.exe"}, {"--", "u"}));
    // A selection of entries goes in for its own link alone, before the cookies.
    DownloadRequest picked{"yt-dlp", "u", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "720", "MP4", {"--cookies", "/c.txt"}, ""};
    // A selection of playlist entries adds "--playlist-items 1,3" ahead of the cookie arguments.
    picked.playlistItems = "1,3";
    EXPECT_EQ(ytdlpArgs(picked),
              vector("best[height<=720]/best", "MP4", {}, {"--playlist-items", "1,3", "--cookies", "/c.txt", "--", "u"}));
    DownloadRequest lacksSolver{"yt-dlp", "u", "/tmp/quorvel_1", "%(title).80B.%(ext)s", "best", "mkv", {}, "", "deno:/opt/q/deno"};
    // remoteSolver adds "--remote-components ejs:github" right after the --js-runtimes pair.
    lacksSolver.remoteSolver = true;
    EXPECT_EQ(ytdlpArgs(lacksSolver),
              vector("best/best", "mkv", {"--js-runtimes", "deno:/opt/q/deno", "--remote-components", "ejs:github"}, {"--", "u"}));
    // webm holds few codecs: a merge it can't hold lands in mkv.
    EXPECT_EQ(ytdlpArgs({"yt-dlp", "u", "/w", "t", "best", "webm", {}, "/f"})[3], "webm/mkv");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Each row names its case, and the name is streamed on failure. By the rows: without ffmpeg only
// subtitle files remain; audio extraction drops the remux rule and ignores embedding; mp3 adds
// "--audio-quality 0"; webm gets no remux and no cover; an opus cover is left out. The order is
// audio, remux, subtitles, cover, then metadata and chapters.
TEST(YtdlpArgs, MediaChoiceTable) {
    using V = std::vector<std::string>;
    // One constant shared by the rows that expect a cover.
    const std::string kCover = "--embed-thumbnail";
    const struct {
        const char* what;
        MediaChoice media;
        const char* format;
        bool ffmpeg;
        V args;
    } cases[] = {
        {"nothing chosen, mp4", {}, "mp4", true, {"--remux-video", "mov>mp4/m4v>mp4"}},
        {"nothing chosen, webm: no remux can be trusted", {}, "webm", true, {}},
        {"nothing chosen, no ffmpeg", {}, "mkv", false, {}},
        {"audio m4a", {true, "m4a"}, "mkv", true, {"-x", "--audio-format", "m4a"}},
        {"audio mp3 at the best VBR quality", {true, "mp3"}, "mp4", true, {"-x", "--audio-format", "mp3", "--audio-quality", "0"}},
        {"audio best keeps the codec", {true, "best"}, "mp4", true, {"-x", "--audio-format", "best"}},
        {"audio without ffmpeg: nothing to convert with", {true, "mp3"}, "mp4", false, {}},
        {"subtitles embedded", {false, "m4a", "embed", "en,de"}, "mkv", true,
         {"--remux-video", "mkv", "--embed-subs", "--sub-langs", "en,de"}},
        {"subtitle files with captions", {false, "m4a", "files", "all,-live_chat", true}, "webm", true,
         {"--write-subs", "--write-auto-subs", "--sub-langs", "all,-live_chat"}},
        {"subtitle files need no ffmpeg", {false, "m4a", "files", "en"}, "mp4", false, {"--write-subs", "--sub-langs", "en"}},
        {"embedding needs ffmpeg", {false, "m4a", "embed", "en"}, "mp4", false, {}},
        {"audio ignores embedding", {true, "m4a", "embed", "en", true}, "mp4", true, {"-x", "--audio-format", "m4a"}},
        {"audio keeps subtitle files", {true, "m4a", "files", "en.*"}, "mp4", true,
         {"-x", "--audio-format", "m4a", "--write-subs", "--sub-langs", "en.*"}},
        {"cover and details", {false, "m4a", "", "en", false, true}, "mkv", true,
         {"--remux-video", "mkv", kCover, "--embed-metadata", "--embed-chapters"}},
        {"webm holds no cover", {false, "m4a", "", "en", false, true}, "webm", true, {"--embed-metadata", "--embed-chapters"}},
        {"mp3 cover", {true, "mp3", "", "en", false, true}, "webm", true,
         {"-x", "--audio-format", "mp3", "--audio-quality", "0", kCover, "--embed-metadata", "--embed-chapters"}},
        {"opus cover would need a module yt-dlp may lack", {true, "opus", "", "en", false, true}, "mp4", true,
         {"-x", "--audio-format", "opus", "--embed-metadata", "--embed-chapters"}},
        {"cover without ffmpeg", {false, "m4a", "", "en", false, true}, "mp4", false, {}},
    };
    // Rows are compared as whole vectors, so both the presence and the order of every flag are
    // checked.
    for (const auto& c : cases) EXPECT_EQ(mediaArgs(c.media, c.format, c.ffmpeg), c.args) << c.what;
}

// An audio-only request is expected to override the "720" resolution and the mkv container. The
// selector becomes "bestaudio/best" and no merge or remux flags appear.
TEST(YtdlpArgs, AudioOnlyTakesTheBestAudioAndSubtitlesAreReportedBeforeEachEntry) {
    DownloadRequest request{"yt-dlp", "u", "/w", "t", "720", "mkv", {}, "/f"};
    request.media = {true, "mp3", "files", "en"};
    const auto args = ytdlpArgs(request);
    // Guards the two-element slice below, so begin() + 2 stays in range.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 2)), (std::vector<std::string>{"-f", "bestaudio/best"}));
    auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    EXPECT_FALSE(has("--merge-output-format"));
    EXPECT_FALSE(has("--remux-video"));
    // Subtitle files add the kSubtitlesTemplate print to the arguments.
    EXPECT_TRUE(has(kSubtitlesTemplate));
    // Even with the extra print, the link is still the last argument, right after "--".
    EXPECT_EQ(args.end()[-2], "--");

    // An empty subtitle mode must drop the subtitles print again.
    request.media.subtitles = "";
    const auto without = ytdlpArgs(request);
    EXPECT_EQ(std::find(without.begin(), without.end(), kSubtitlesTemplate), without.end());
}

}  // namespace
}  // namespace quorvel
