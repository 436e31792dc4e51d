#include "job/downloader.h"
#include "job/job_state.h"
#include "web/handlers.h"

namespace quorvel {

void handleTools(const HttpRequest&, HttpResponse& res) {
    auto report = describeTools();
    if (!report) {
        writePlainError(res, 500, "yt-dlp setup failed: " + report.error().message);
        return;
    }
    std::string body = "{\"ytdlp\":";
    appendJsonString(body, report->ytdlp);
    body += ",\"ytdlpPath\":";
    appendJsonString(body, report->ytdlpPath);
    body += ",\"ffmpeg\":";
    appendJsonString(body, report->ffmpeg);
    body += ",\"jsRuntime\":";
    appendJsonString(body, report->jsRuntime);
    if (report->updating) body += ",\"updating\":true";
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
