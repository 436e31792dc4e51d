// Audio only, subtitles, cover and details and the container choice with the
// embedded yt-dlp and Debian's ffmpeg, against a site made at test time and
// served from 127.0.0.1: a page whose <video> has a poster and a <track>.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>

#include "platform/paths.h"
#include "support/file_server.h"
#include "support/recording_sink.h"
#include "support/stream_sites.h"
#include "support/test_env.h"
#include "tools/download.h"
#include "tools/provision.h"

namespace quorvel {
namespace {

constexpr int64_t kUploaded = 1614861297;  // 2021-03-04 12:34:57 UTC, the clip's Last-Modified

// With csv and p=0, ffprobe prints only the values, one line per entry, with no section names, so
// callers compare whole lines.
std::string probe(const std::string& file, const std::string& entries) {
    return test::commandOutput("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + file + "'");
}

// codec,type,attached picture: one line a stream.
std::string streamsOf(const std::string& file) { return probe(file, "stream=codec_name,codec_type:stream_disposition=attached_pic"); }

// The match is by substring, so part of a log line is enough.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The members are built in declaration order, so `box` exists before the environment is pointed
// into it, and HOME, config and cache stay inside the temporary folder until the test ends.
struct MediaReal : ::testing::Test {
    test::TempDir box;
    ScopedEnv home{"HOME", joinPath(box.path, "home")};
    ScopedEnv config{"XDG_CONFIG_HOME", joinPath(box.path, "config")};
    ScopedEnv cache{"XDG_CACHE_HOME", joinPath(box.path, "cache")};
    std::string site = joinPath(box.path, "site");
    std::string ytdlp;
    // The lookup happens when the fixture is built; an empty result stops SetUp before anything is
    // downloaded.
    std::string ffmpeg = lookPath("ffmpeg");
    int runs = 0;

    void SetUp() override {
        ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is needed: scripts/install-deps.sh";
        ASSERT_TRUE(createDirectories(site));
        // yt-dlp is provided under the HOME and cache set above, so each test gets it inside its
        // own temporary folder.
        auto path = ensureYtdlp();
        ASSERT_TRUE(path) << path.error().message;
        ytdlp = *path;
        ASSERT_TRUE(test::makeTestVideo(joinPath(site, "clip.mp4"), 2, 30));
        // The access and modification times are both set, and a later test expects the downloaded
        // file's modification time to equal kUploaded.
        const struct timeval uploaded[2] = {{kUploaded, 0}, {kUploaded, 0}};
        ASSERT_EQ(::utimes(joinPath(site, "clip.mp4").c_str(), uploaded), 0);
        // The one-frame image becomes the page's poster, which serves as the cover.
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i testsrc2=size=160x120 -frames:v 1 '" +
                               joinPath(site, "poster.jpg") + "' </dev/null").c_str()),
                  0);
        // The subtitle file holds one cue, whose text a later test looks for in the separate
        // subtitle file.
        test::writeFile(joinPath(site, "talk.en.vtt"), "WEBVTT\n\n00:00.000 --> 00:01.500\nHello there\n");
        test::writeFile(joinPath(site, "talk.html"),
                        "<!doctype html><html><head><title>Talk</title></head><body><video controls poster=\"poster.jpg\">"
                        "<source src=\"clip.mp4\" type=\"video/mp4\"><track kind=\"subtitles\" srclang=\"en\" "
                        "label=\"English\" src=\"talk.en.vtt\"></video></body></html>");
        // This page has no poster and no track, for the case where a link has no subtitles.
        test::writeFile(joinPath(site, "plain.html"),
                        "<!doctype html><html><head><title>Plain</title></head><body><video controls>"
                        "<source src=\"clip.mp4\" type=\"video/mp4\"></video></body></html>");
    }

    // One run into a folder of its own, as the runner gives every link.
    Result<std::vector<std::string>> fetch(const std::string& url, const std::string& format, MediaChoice media,
                                           test::RecordingSink& sink) {
        // Each call gets a numbered folder of its own, so files left by an earlier case never show
        // up in this case's list.
        const std::string dir = joinPath(box.path, "run" + std::to_string(++runs));
        EXPECT_TRUE(createDirectories(dir));
        DownloadRequest request{ytdlp, url, dir, "%(title).80B.%(ext)s", "best", format, {}, ffmpeg};
        request.media = std::move(media);
        auto fetched = download(request, sink.sink());
        // A failure is passed on as the error; on success only the list of files is kept.
        if (!fetched) return fetched.error();
        return std::move(fetched->files);
    }
};

// The container asked for is mp4, yet audio-only must give exactly one audio stream in the chosen
// codec and nothing else.
TEST_F(MediaReal, AudioOnlyGivesOneAudioStreamOfTheChosenCodecAndNoVideo) {
    test::FileServer server(site);
    const struct {
        const char* format;
        const char* ext;
        const char* streams;
    } cases[] = {{"m4a", ".m4a", "aac,audio,0\n"}, {"mp3", ".mp3", "mp3,audio,0\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        test::RecordingSink sink;
        // Each case asks for audio only, in the case's own format.
        auto r = fetch(server.url("clip.mp4"), "mp4", {true, c.format}, sink);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(extension(r->front()), c.ext);
        EXPECT_EQ(streamsOf(r->front()), c.streams);
    }
}

// "embed" puts the page's track into the video as mov_text with no separate file, while "files"
// writes it beside the media for both video and audio-only runs, with nothing embedded.
TEST_F(MediaReal, SubtitlesFromThePagesTrackGoIntoTheVideoOrBesideIt) {
    test::FileServer server(site);
    {
        test::RecordingSink sink;
        auto r = fetch(server.url("talk.html"), "mp4", {false, "m4a", "embed", "en"}, sink);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 1u) << "embedded only, no separate file";
        EXPECT_EQ(extension(r->front()), ".mp4");
        EXPECT_NE(streamsOf(r->front()).find("mov_text,subtitle"), std::string::npos) << streamsOf(r->front());
    }
    for (const bool audioOnly : {false, true}) {
        SCOPED_TRACE(audioOnly ? "audio" : "video");
        test::RecordingSink sink;
        auto r = fetch(server.url("talk.html"), "mp4", {audioOnly, "m4a", "files", "en"}, sink);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 2u);
        const std::string media = baseName((*r)[0]);
        // The subtitle file is named after the media's stem plus the language, so "Talk.mp4"
        // expects "Talk.en.vtt".
        const std::string stem = media.substr(0, media.size() - extension(media).size());
        EXPECT_EQ(baseName((*r)[1]), stem + ".en.vtt");
        EXPECT_NE(test::readFile((*r)[1]).find("Hello there"), std::string::npos);
        EXPECT_EQ(streamsOf((*r)[0]).find("subtitle"), std::string::npos);
    }
}

// Either subtitle mode still succeeds on a page without a track, and the missing subtitles are
// reported exactly once per link.
TEST_F(MediaReal, ALinkWithoutSubtitlesSucceedsWithOneLineSayingSo) {
    test::FileServer server(site);
    for (const char* mode : {"embed", "files"}) {
        SCOPED_TRACE(mode);
        test::RecordingSink sink;
        auto r = fetch(server.url("plain.html"), "mp4", {false, "m4a", mode, "en"}, sink);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->size(), 1u);
        const auto messages = sink.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "no subtitles in en for this link"), 1);
    }
}

// Asking for cover and details puts a picture and a title tag into each container, sets the title
// to the file's stem, and keeps the clip's Last-Modified as the file's modification time.
TEST_F(MediaReal, CoverAndDetailsGoIntoTheFileWhichKeepsTheUploadDate) {
    test::FileServer server(site);
    const struct {
        const char* format;
        MediaChoice media;
        const char* ext;
    } cases[] = {
        {"mp4", {false, "m4a", "", "en", false, true}, ".mp4"},
        {"mkv", {false, "m4a", "", "en", false, true}, ".mkv"},
        {"mp4", {true, "mp3", "", "en", false, true}, ".mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + c.ext);
        test::RecordingSink sink;
        auto r = fetch(server.url("talk.html"), c.format, c.media, sink);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 1u);
        const std::string file = r->front();
        EXPECT_EQ(extension(file), c.ext);
        const std::string streams = streamsOf(file);
        // mp4 and mp3 carry it as an attached picture, mkv as an attachment.
        EXPECT_TRUE(streams.find(",video,1\n") != std::string::npos || streams.find(",attachment,") != std::string::npos)
            << streams;
        const std::string base = baseName(file);
        EXPECT_EQ(probe(file, "format_tags=title"), base.substr(0, base.size() - extension(base).size()) + "\n");
        auto st = statPath(file);
        ASSERT_TRUE(st);
        // The upload time the server sent reaches the file itself, not just its metadata.
        EXPECT_EQ(st->modified, kUploaded);
        // The poster yt-dlp fetched for the cover is gone.
        for (const auto& left : {".jpg", ".png", ".webp"})
            EXPECT_FALSE(statPath(joinPath(dirName(file), base.substr(0, base.size() - extension(base).size()) + left)));
    }
}

// The container asked for is used when the streams fit it; otherwise the file stays as it came and
// the log says so.
TEST_F(MediaReal, EveryFileTakesTheChosenContainerWhereItsStreamsFit) {
    ASSERT_TRUE(test::makeDashSite(joinPath(site, "dash"), 2));
    test::FileServer server(site);
    const struct {
        const char* link;
        const char* format;
        const char* ext;
        const char* container;  // ffprobe's format name
        bool kept;              // the log says it stayed as it came
    } cases[] = {
        {"clip.mp4", "mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", false},
        {"clip.mp4", "mkv", ".mkv", "matroska,webm", false},
        {"clip.mp4", "webm", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", true},  // H.264 and AAC have no place in webm
        {"dash/manifest.mpd", "mkv", ".mkv", "matroska,webm", false},
        {"dash/manifest.mpd", "mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " as " + c.format);
        test::RecordingSink sink;
        auto r = fetch(server.url(c.link), c.format, {}, sink);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(extension(r->front()), c.ext);
        // ffprobe puts the name in quotes because it contains commas, which must be quoted in CSV.
        EXPECT_EQ(probe(r->front(), "format=format_name"), "\"" + std::string(c.container) + "\"\n");
        // Only the webm case should log "as it came".
        EXPECT_EQ(contains(sink.messages(), "as it came"), c.kept);
    }
}

}  // namespace
}  // namespace quorvel
