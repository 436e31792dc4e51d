#include <mutex>
#include <thread>

#include "job/job_state.h"
#include "job/runner.h"
#include "tools/provision.h"
#include "web/handlers.h"
#include "web/start_request_json.h"

namespace quorvel {

namespace {

void releaseClaim() {
    std::lock_guard lock(jobState.mu);
    jobState.Running = false;
}

}  // namespace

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
    if (request.URLs.empty()) {
        writePlainError(res, 400, "no urls");
        return;
    }
    applyStartDefaults(request);

    {
        // Test and claim in one hold: of two overlapping starts exactly one passes.
        std::lock_guard lock(jobState.mu);
        if (jobState.Running) {
            writePlainError(res, 409, "already running");
            return;
        }
        jobState.Running = true;
    }

    auto ytdlp = ensureYtdlp();
    if (!ytdlp) {
        releaseClaim();
        writePlainError(res, 500, "yt-dlp setup failed: " + ytdlp.error().message);
        return;
    }
    std::string ffmpeg;
    if (request.Compress) {
        ffmpeg = findTool("ffmpeg.exe");
        if (ffmpeg.empty()) ffmpeg = findTool("ffmpeg");
        if (ffmpeg.empty()) {
            releaseClaim();
            writePlainError(res, 500, "ffmpeg not found (needed for compression)");
            return;
        }
    }

    {
        std::lock_guard lock(jobState.mu);
        jobState.Done = false;
    }
    try {
        std::thread(runJob, std::move(*ytdlp), std::move(ffmpeg), std::move(request)).detach();
    } catch (const std::exception& e) {
        releaseClaim();
        writePlainError(res, 500, std::string("cannot start job: ") + e.what());
        return;
    }
    setHeader(res, "Content-Type", "application/json");
    res.body.assign(kAckBody);
}

}  // namespace quorvel
