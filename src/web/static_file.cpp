#include "web/handlers.h"

namespace quorvel {

// Minimal first version: whole file, no conditional requests or ranges yet.
void serveFile(const HttpRequest&, HttpResponse& res, const std::string& path) {
    auto file = openForRead(path);
    if (!file) {
        writePlainError(res, 404, "404 page not found");
        return;
    }
    auto info = fileInfo(*file);
    if (!info) {
        writePlainError(res, 500, "500 Internal Server Error");
        return;
    }
    setHeader(res, "Content-Type", "application/zip");
    res.file = std::make_shared<File>(std::move(*file));
    res.parts.push_back(BodyPart{{}, 0, info->size, true});
}

}  // namespace quorvel
