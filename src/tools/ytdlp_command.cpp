#include "tools/ytdlp_command.h"

#include "platform/paths.h"

namespace quorvel {

std::string formatSelector(const std::string& resolution, const std::string& format) {
    const std::string h = resolution == "best" ? std::string() : "[height<=" + resolution + "]";
    if (format == "mp4") return "bestvideo" + h + "[ext=mp4]+bestaudio[ext=m4a]/best" + h + "[ext=mp4]/best" + h + "/best";
    if (format == "webm")
        return "bestvideo" + h + "[ext=webm]+bestaudio[ext=webm]/best" + h + "[ext=webm]/best" + h + "/best";
    return "bestvideo" + h + "+bestaudio/best" + h + "/best";
}

std::vector<std::string> ytdlpArgs(const DownloadRequest& request) {
    // --print makes yt-dlp quiet, which also silences progress; --progress
    // brings it back (on standard output).
    std::vector<std::string> args = {
        "-f",          formatSelector(request.resolution, request.format),
        "--merge-output-format", request.format,
        "--no-playlist",
        "--newline",
        "--progress",
        "--no-color",
        "--progress-template", kProgressTemplate,
        "--print",     "after_move:filepath",
        "-o",          joinPath(request.workDir, request.outputTemplate),
    };
    args.insert(args.end(), request.cookieArgs.begin(), request.cookieArgs.end());
    // After "--" a link that starts with "-" cannot be taken for an option.
    args.push_back("--");
    args.push_back(request.url);
    return args;
}

}  // namespace quorvel
