/*
 * Maps request paths to handlers. Exact paths are compared in the order they were added, and the
 * first equal one runs. Any other path goes to the "/" catch-all, or gets a 404 when none was
 * added.
 */
#include "web/router.h"

#include "web/handlers.h"

namespace quorvel {

void addRoute(Router& router, std::string pattern, Handler handler) {
    // "/" is never stored as an exact path, so its handler also answers every unknown path; adding
    // "/" again replaces it.
    if (pattern == "/") {
        router.fallback = std::move(handler);
        return;
    }
    router.exact.emplace_back(std::move(pattern), std::move(handler));
}

void dispatch(const Router& router, const HttpRequest& req, HttpResponse& res) {
    for (const auto& [pattern, handler] : router.exact) {
        if (req.path == pattern) {
            // Answers about the job are live state; a cached one would mislead.
            setHeader(res, "Cache-Control", "no-store");
            handler(req, res);
            return;
        }
    }
    // The catch-all runs without the no-store header that exact routes get.
    if (router.fallback) {
        router.fallback(req, res);
        return;
    }
    writePlainError(res, 404, "404 page not found");
}

void registerRoutes(Router& router) {
    addRoute(router, "/", handleIndex);
    addRoute(router, "/api/status", handleStatus);
    addRoute(router, "/api/start", handleStart);
    addRoute(router, "/api/stop", handleStop);
    addRoute(router, "/api/zip", handleZip);
    addRoute(router, "/api/open", handleOpen);
    addRoute(router, "/api/tools", handleTools);
    addRoute(router, "/api/update", handleUpdate);
    addRoute(router, "/api/history", handleHistory);
    addRoute(router, "/api/forget", handleForget);
    addRoute(router, "/api/probe", handleProbe);
}

}  // namespace quorvel
