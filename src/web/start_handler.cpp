/*
 * Serves the start and stop endpoints: each accepts only POST, answers a refusal with a plain-text
 * error and its status, and acknowledges success with kAckBody as JSON. handleStart decodes the
 * request, fills defaults and checks it before startJob runs, so a job starts only from a checked
 * request.
 */
#include "job/runner.h"
#include "web/handlers.h"
#include "web/start_request_json.h"

namespace quorvel {

void handleStart(const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") {
        writePlainError(res, 405, "POST only");
        return;
    }
    auto decoded = decodeStartRequest(req.body);
    if (!decoded) {
        writePlainError(res, 400, "bad json: " + decoded.error().message);
        return;
    }
    startRequest request = std::move(*decoded);
    // A null body decodes to an empty request and is refused here.
    if (request.URLs.empty()) {
        writePlainError(res, 400, "no urls");
        return;
    }
    // Defaults come before the check, so an omitted zip name is checked as "videos.zip".
    applyStartDefaults(request);
    if (auto refusal = checkStartRequest(request)) {
        writePlainError(res, 400, *refusal);
        return;
    }

    const StartOutcome outcome = startJob(std::move(request));
    if (outcome.kind == StartOutcome::AlreadyRunning) {
        writePlainError(res, 409, "already running");
        return;
    }
    if (outcome.kind == StartOutcome::Failed) {
        writePlainError(res, 500, outcome.error);
        return;
    }
    setHeader(res, "Content-Type", "application/json");
    res.body.assign(kAckBody);
}

void handleStop(const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") {
        writePlainError(res, 405, "POST only");
        return;
    }
    if (!jobState.requestStop()) {
        writePlainError(res, 409, "not running");
        return;
    }
    setHeader(res, "Content-Type", "application/json");
    res.body.assign(kAckBody);
}

}  // namespace quorvel
