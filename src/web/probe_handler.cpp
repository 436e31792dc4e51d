/*
 * Handles a POST to the probe route. It reads the link and optional cookie settings from a JSON
 * object and refuses bad input with 400. It then asks the prober to describe the link and turns
 * each kind of answer into a status and body.
 */
#include <nlohmann/json.hpp>

#include "job/probe.h"
#include "web/handlers.h"

namespace quorvel {

namespace {

// The text of key, "" when missing or null; false for another type.
bool readText(const nlohmann::json& doc, const char* key, std::string& out) {
    const auto it = doc.find(key);
    // A missing or null key leaves out untouched, so the field keeps whatever ProbeQuery gave it.
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

void handleProbe(const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") {
        writePlainError(res, 405, "POST only");
        return;
    }
    const nlohmann::json doc = nlohmann::json::parse(req.body, nullptr, false);
    ProbeQuery query;
    // Short-circuit order matters: a document that is not an object is refused before readText
    // looks up any key in it.
    if (doc.is_discarded() || !doc.is_object() || !readText(doc, "url", query.url) ||
        !readText(doc, "cookiesFile", query.cookiesFile) || !readText(doc, "cookiesFromBrowser", query.cookiesFromBrowser)) {
        writePlainError(res, 400, "bad json: expected {\"url\": \"...\"}");
        return;
    }
    if (query.url.empty()) {
        writePlainError(res, 400, "no url");
        return;
    }
    // A NUL ends the path at the system call: the file used would not be the one named.
    if (query.cookiesFile.find('\0') != std::string::npos) {
        writePlainError(res, 400, "bad cookies file");
        return;
    }

    const ProbeAnswer answer = prober().probe(query);
    switch (answer.kind) {
        case ProbeAnswer::Described:
            setHeader(res, "Content-Type", "application/json");
            res.body = answer.text;
            return;
        case ProbeAnswer::Unreadable:
            res.status = 422;
            setHeader(res, "Content-Type", "application/json");
            // The prober's text may hold bytes that are not valid UTF-8; the replace handler
            // writes U+FFFD for them where dump would otherwise throw.
            res.body = nlohmann::json{{"error", answer.text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        case ProbeAnswer::TimedOut: writePlainError(res, 504, answer.text); return;
        case ProbeAnswer::Failed: writePlainError(res, 500, answer.text); return;
    }
}

}  // namespace quorvel
