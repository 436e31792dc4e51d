#include <mutex>

#include "job/job_state.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "web/handlers.h"
#include "web/index_page.h"

namespace quorvel {

void handleIndex(const HttpRequest&, HttpResponse& res) {
    setHeader(res, "Content-Type", "text/html; charset=utf-8");
    res.body.assign(indexPage());
}

void handleStatus(const HttpRequest&, HttpResponse& res) {
    Result<std::string> doc = Error{};
    {
        std::lock_guard lock(jobState.mu);
        doc = statusDocument(jobState);
    }
    setHeader(res, "Content-Type", "application/json");
    if (doc) res.body = std::move(*doc);
}

void handleZip(const HttpRequest& req, HttpResponse& res) {
    std::string zipPath, zipName;
    bool done = false;
    {
        std::lock_guard lock(jobState.mu);
        zipPath = jobState.ZipPath;
        zipName = jobState.ZipName;
        done = jobState.Done;
    }
    if (!done || zipPath.empty()) {
        writePlainError(res, 404, "not ready");
        return;
    }
    setHeader(res, "Content-Disposition", "attachment; filename=\"" + zipName + "\"");
    serveFile(req, res, zipPath);
}

void handleOpen(const HttpRequest&, HttpResponse& res) {
    std::string folder, zipPath;
    {
        std::lock_guard lock(jobState.mu);
        folder = jobState.OutputDir;
        zipPath = jobState.ZipPath;
    }
    if (folder.empty() && !zipPath.empty()) folder = dirName(zipPath);
    if (!folder.empty()) openFolder(folder);
    res.body.assign(kAckBody);
}

}  // namespace quorvel
