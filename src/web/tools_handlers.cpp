/*
 * Serves the tool report as JSON and runs a downloader update on POST. The update channel comes
 * from an optional JSON body and defaults to "stable".
 */
#include <nlohmann/json.hpp>

#include "job/downloader.h"
#include "job/job_state.h"
#include "tools/ytdlp_update.h"
#include "web/handlers.h"

namespace quorvel {

namespace {

// The body is optional: none, or {"channel": "stable" | "nightly"}.
Result<std::string> requestedChannel(const std::string& body) {
    // An empty or whitespace-only body means the default channel.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return std::string("stable");
    // Parsing without exceptions: malformed JSON comes back as a discarded value and is reported
    // as a bad object.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return Error{"bad json: expected an object"};
    const auto at = json.find("channel");
    // A missing or null channel falls back to the default, just like an empty body.
    if (at == json.end() || at->is_null()) return std::string("stable");
    if (!at->is_string() || !isUpdateChannel(at->get_ref<const std::string&>()))
        return Error{"channel must be \"stable\" or \"nightly\""};
    return at->get<std::string>();
}

}  // namespace

// The JSON is assembled by hand in a fixed key order; "updating" appears only when true and is
// left out otherwise.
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
    body += ",\"jsRuntimeVersion\":";
    appendJsonString(body, report->jsRuntimeVersion);
    body += ",\"jsRuntimeText\":";
    appendJsonString(body, report->jsRuntimeText);
    body += ",\"channel\":";
    appendJsonString(body, report->channel);
    if (report->updating) body += ",\"updating\":true";
    body += '}';
    setHeader(res, "Content-Type", "application/json");
    res.body = std::move(body);
}

void handleUpdate(const HttpRequest& req, HttpResponse& res) {
    // The method is checked before the body is read, so a non-POST never triggers an update.
    if (req.method != "POST") {
        writePlainError(res, 405, "POST only");
        return;
    }
    const auto channel = requestedChannel(req.body);
    if (!channel) {
        writePlainError(res, 400, channel.error().message);
        return;
    }
    // AlreadyRunning becomes 409 and Failed becomes 500 with its message; any other outcome is
    // reported as success with the version and output.
    const UpdateOutcome outcome = updateDownloader(*channel);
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
