#include "tools/ytdlp_command.h"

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

std::vector<std::string> ytdlpArgs(const DownloadRequest& request) {
    // --print makes yt-dlp quiet, which also silences progress; --progress
    // brings it back (on standard output).
    const bool canMerge = !request.ffmpegPath.empty();
    std::vector<std::string> args = {
        "-f",          formatSelector(request.resolution, request.format, canMerge),
        // webm holds only VP8/VP9/AV1 with Vorbis/Opus; other codecs land in mkv.
        "--merge-output-format", request.format == "webm" ? std::string("webm/mkv") : request.format,
        "--no-playlist",
        "--newline",
        "--progress",
        "--no-color",
        "--progress-template", kProgressTemplate,
        // Paths in UTF-8 whatever the console's code page.
        "--encoding",  "utf-8",
        // A user's own yt-dlp config (say, with --download-archive) must not
        // change our downloads, and our copy is updated only through the page.
        "--ignore-config",
        "--no-update",
    };
    // yt-dlp runs from the cache folder and would not see an ffmpeg beside our program.
    if (canMerge) args.insert(args.end(), {"--ffmpeg-location", request.ffmpegPath});
    // Nor a JavaScript runtime beside it.
    if (!request.jsRuntime.empty()) args.insert(args.end(), {"--js-runtimes", request.jsRuntime});
    // Sites that pose JavaScript challenges need the solver; yt-dlp's
    // documented way to get one its build lacks.
    if (request.remoteSolver) args.insert(args.end(), {"--remote-components", "ejs:github"});
    args.insert(args.end(), {
        "--print",     kEntryTemplate,
        "--print",     "after_move:filepath",
        "-o",          joinPath(request.workDir, request.outputTemplate),
    });
    args.insert(args.end(), request.cookieArgs.begin(), request.cookieArgs.end());
    // After "--" a link that starts with "-" cannot be taken for an option.
    args.push_back("--");
    args.push_back(request.url);
    return args;
}

}  // namespace quorvel
