#include "job/history.h"
#include "job/job_state.h"
#include "platform/opener.h"
#include "web/content_disposition.h"
#include "web/handlers.h"
#include "web/index_page.h"

namespace quorvel {

void handleIndex(const HttpRequest&, HttpResponse& res) {
    setHeader(res, "Content-Type", "text/html; charset=utf-8");
    // Framed by another site, the page's buttons could be clicked through a decoy.
    setHeader(res, "X-Frame-Options", "DENY");
    setHeader(res, "Content-Security-Policy", "frame-ancestors 'none'");
    res.body.assign(indexPage());
}

void handleStatus(const HttpRequest&, HttpResponse& res) {
    Result<std::string> doc = jobState.statusDocument();
    setHeader(res, "Content-Type", "application/json");
    if (doc) res.body = std::move(*doc);
}

void handleZip(const HttpRequest& req, HttpResponse& res) {
    // ?id=<job> serves an archive of the history while it is there.
    if (const auto id = queryValue(req.target, "id")) {
        const auto path = jobHistory().archiveOf(*id);
        const auto st = path ? statPath(*path) : Result<FileInfo>(Error{});
        if (!st || st->isDirectory) {
            writePlainError(res, 404, "no archive");
            return;
        }
        setHeader(res, "Content-Disposition", attachmentDisposition(baseName(*path)));
        serveFile(req, res, *path);
        return;
    }
    const auto archive = jobState.finishedArchive();
    if (!archive) {
        writePlainError(res, 404, "not ready");
        return;
    }
    setHeader(res, "Content-Disposition", attachmentDisposition(archive->name));
    serveFile(req, res, archive->path);
}

void handleOpen(const HttpRequest& req, HttpResponse& res) {
    // Only the two methods that mean "do it": a HEAD or OPTIONS probe must not open a window.
    if (req.method != "GET" && req.method != "POST") {
        setHeader(res, "Allow", "GET, POST");
        writePlainError(res, 405, "GET or POST only");
        return;
    }
    // ?id=<job> shows the folder of an archive of the history.
    if (const auto id = queryValue(req.target, "id")) {
        const auto path = jobHistory().archiveOf(*id);
        if (!path) {
            writePlainError(res, 404, "no archive");
            return;
        }
        openFolder(dirName(*path));
        res.body.assign(kAckBody);
        return;
    }
    const std::string folder = jobState.folderToShow();
    if (!folder.empty()) openFolder(folder);
    res.body.assign(kAckBody);
}

}  // namespace quorvel
