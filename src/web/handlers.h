/*
 * Declares the request handlers that registerRoutes binds to paths, plus serveFile, the shared
 * helper for answers backed by a file on disk. Each handler takes the parsed request and fills res
 * in place. res may already carry headers set by the router, such as Cache-Control.
 */
#pragma once
#include "web/http.h"

namespace quorvel {

void handleIndex(const HttpRequest& req, HttpResponse& res);
void handleStatus(const HttpRequest& req, HttpResponse& res);
void handleStart(const HttpRequest& req, HttpResponse& res);
void handleStop(const HttpRequest& req, HttpResponse& res);
void handleZip(const HttpRequest& req, HttpResponse& res);
void handleOpen(const HttpRequest& req, HttpResponse& res);
void handleTools(const HttpRequest& req, HttpResponse& res);
void handleUpdate(const HttpRequest& req, HttpResponse& res);
void handleHistory(const HttpRequest& req, HttpResponse& res);
void handleForget(const HttpRequest& req, HttpResponse& res);
void handleProbe(const HttpRequest& req, HttpResponse& res);

// Serves a file from disk with conditional requests and byte ranges.
void serveFile(const HttpRequest& req, HttpResponse& res, const std::string& path);

}  // namespace quorvel
