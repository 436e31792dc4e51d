#include "tools/ytdlp_command.h"

#include <algorithm>

#include "platform/paths.h"

namespace quorvel {

std::string formatSelector(const std::string& resolution, const std::string& format, bool canMerge) {
    const std::string h = resolution == "best" ? std::string() : "[height<=" + resolution + "]";
    const std::string ext = format == "mp4" || format == "webm" ? "[ext=" + format + "]" : std::string();
    if (!canMerge) {
        if (ext.empty()) return "best" + h + "/best";
        return "best" + h + ext + "/best" + h + "/best";
    }
    // Every piece a source matched before stays in front, so it picks the same format as ever.
    std::string selector;
    if (format == "mp4") selector = "bestvideo" + h + "[ext=mp4]+bestaudio[ext=m4a]/best" + h + "[ext=mp4]/best" + h;
    else if (format == "webm") selector = "bestvideo" + h + "[ext=webm]+bestaudio[ext=webm]/best" + h + "[ext=webm]/best" + h;
    else selector = "bestvideo" + h + "+bestaudio/best" + h;
    return selector + "/bestvideo" + h + "+bestaudio/bestvideo+bestaudio/best";
}

std::string remuxRule(const std::string& format) {
    if (format == "mkv") return "mkv";
    if (format == "mp4") return "mov>mp4/m4v>mp4";
    return "";
}

bool coverFits(const MediaChoice& media, const std::string& format) {
    if (media.audioOnly) return media.audioFormat == "m4a" || media.audioFormat == "mp3";
    return format != "webm";
}

bool wantsSubtitles(const MediaChoice& media, bool haveFfmpeg) {
    return media.subtitles == "files" || (media.subtitles == "embed" && !media.audioOnly && haveFfmpeg);
}

std::vector<std::string> mediaArgs(const MediaChoice& media, const std::string& format, bool haveFfmpeg) {
    std::vector<std::string> args;
    if (media.audioOnly && haveFfmpeg) {
        args.insert(args.end(), {"-x", "--audio-format", media.audioFormat});
        // 0 is the best VBR quality for mp3; the other formats are copied or take their encoder's default.
        if (media.audioFormat == "mp3") args.insert(args.end(), {"--audio-quality", "0"});
    }
    if (!media.audioOnly && haveFfmpeg) {
        if (const std::string rule = remuxRule(format); !rule.empty()) args.insert(args.end(), {"--remux-video", rule});
    }
    if (wantsSubtitles(media, haveFfmpeg)) {
        args.push_back(media.subtitles == "files" ? "--write-subs" : "--embed-subs");
        if (media.autoSubs) args.push_back("--write-auto-subs");
        args.insert(args.end(), {"--sub-langs", media.subLangs});
    }
    if (media.coverAndDetails && haveFfmpeg) {
        if (coverFits(media, format)) args.push_back("--embed-thumbnail");
        args.insert(args.end(), {"--embed-metadata", "--embed-chapters"});
    }
    return args;
}

std::vector<std::string> ytdlpArgs(const DownloadRequest& request) {
    // --print makes yt-dlp quiet, which also silences progress; --progress
    // brings it back (on standard output).
    const bool canMerge = !request.ffmpegPath.empty();
    const MediaChoice& media = request.media;
    std::vector<std::string> args;
    if (media.audioOnly) {
        // A source without a separate audio stream still gives its sound.
        args.insert(args.end(), {"-f", "bestaudio/best"});
    } else {
        args.insert(args.end(), {
            "-f", formatSelector(request.resolution, request.format, canMerge),
            // webm holds only VP8/VP9/AV1 with Vorbis/Opus; other codecs land in mkv.
            "--merge-output-format", request.format == "webm" ? std::string("webm/mkv") : request.format,
        });
    }
    args.insert(args.end(), {
        "--no-playlist",
        "--newline",
        "--progress",
        "--no-color",
        "--progress-template", kProgressTemplate,
        // Paths in UTF-8 whatever the console's code page.
        "--encoding",  "utf-8",
        // HLS and DASH fragments side by side: one stream can use more than
        // one connection's worth of a server that limits each.
        "--concurrent-fragments", std::to_string(std::max<int64_t>(request.fragments, 1)),
        // The file keeps the date the server gives it (the upload), else the time it was fetched.
        "--mtime",
        // A user's own yt-dlp config (say, with --download-archive) must not
        // change our downloads, and our copy is updated only through the page.
        "--ignore-config",
        "--no-update",
    });
    // yt-dlp runs from the cache folder and would not see an ffmpeg beside our program.
    if (canMerge) args.insert(args.end(), {"--ffmpeg-location", request.ffmpegPath});
    // Nor a JavaScript runtime beside it.
    if (!request.jsRuntime.empty()) args.insert(args.end(), {"--js-runtimes", request.jsRuntime});
    const std::vector<std::string> chosen = mediaArgs(media, request.format, canMerge);
    args.insert(args.end(), chosen.begin(), chosen.end());
    if (wantsSubtitles(media, canMerge)) args.insert(args.end(), {"--print", kSubtitlesTemplate});
    // Sites that pose JavaScript challenges need the solver; yt-dlp's
    // documented way to get one its build lacks.
    if (request.remoteSolver) args.insert(args.end(), {"--remote-components", "ejs:github"});
    args.insert(args.end(), {
        "--print",     kEntryTemplate,
        "--print",     "after_move:filepath",
        "-o",          joinPath(request.workDir, request.outputTemplate),
    });
    if (!request.playlistItems.empty()) args.insert(args.end(), {"--playlist-items", request.playlistItems});
    args.insert(args.end(), request.cookieArgs.begin(), request.cookieArgs.end());
    // After "--" a link that starts with "-" cannot be taken for an option.
    args.push_back("--");
    args.push_back(request.url);
    return args;
}

}  // namespace quorvel
