#include "job/job_state.h"
#include "job/update.h"
#include "platform/console.h"
#include "tools/js_runtime.h"
#include "tools/provision.h"
#include "tools/ytdlp_version.h"
#include "web/handlers.h"

namespace quorvel {

void handleTools(const HttpRequest&, HttpResponse& res) {
    auto ytdlp = ensureYtdlp();
    if (!ytdlp) {
        writePlainError(res, 500, "yt-dlp setup failed: " + ytdlp.error().message);
        return;
    }
    std::string version;
    if (auto read = ytdlpVersion(*ytdlp)) version = std::move(*read);
    else postStdoutLine("⚠ yt-dlp version unknown: " + read.error().message);
    const auto runtime = findJsRuntime();

    std::string body = "{\"ytdlp\":";
    appendJsonString(body, version);
    body += ",\"ytdlpPath\":";
    appendJsonString(body, *ytdlp);
    body += ",\"ffmpeg\":";
    appendJsonString(body, findFfmpeg());
    body += ",\"jsRuntime\":";
    appendJsonString(body, runtime ? runtime->path : std::string());
    body += '}';
    setHeader(res, "Content-Type", "application/json");
    res.body = std::move(body);
}

void handleUpdate(const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") {
        writePlainError(res, 405, "POST only");
        return;
    }
    const UpdateOutcome outcome = updateDownloader();
    if (outcome.kind == UpdateOutcome::AlreadyRunning) {
        writePlainError(res, 409, "already running");
        return;
    }
    if (outcome.kind == UpdateOutcome::Failed) {
        writePlainError(res, 500, outcome.error);
        return;
    }
    std::string body = "{\"ok\":true,\"version\":";
    appendJsonString(body, outcome.version);
    body += ",\"output\":";
    appendJsonString(body, outcome.output);
    body += '}';
    setHeader(res, "Content-Type", "application/json");
    res.body = std::move(body);
}

}  // namespace quorvel
