/*
 * Answers the two history routes. A GET or HEAD lists the stored jobs as JSON. A POST to forget
 * removes one job by id, or every job. An unknown id gives 404, and a history that can't be
 * written gives 500.
 */
#include <nlohmann/json.hpp>

#include <sstream>

#include "job/history.h"
#include "web/handlers.h"

namespace quorvel {

void handleHistory(const HttpRequest& req, HttpResponse& res) {
    if (req.method != "GET" && req.method != "HEAD") {
        writePlainError(res, 405, "GET only");
        return;
    }
    setHeader(res, "Content-Type", "application/json");
    res.body = jobHistory().listJson();
}

void handleForget(const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") {
        writePlainError(res, 405, "POST only");
        return;
    }
    // Parsing without exceptions: a malformed body yields a discarded value instead of throwing,
    // so bad input ends in a 400 here.
    nlohmann::json doc = nlohmann::json::parse(req.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        writePlainError(res, 400, "bad json: expected {\"id\": \"...\"} or {\"all\": true}");
        return;
    }
    const auto all = doc.find("all");
    const auto id = doc.find("id");
    Result<void> saved;
    // "all" wins when both keys are present, and only a literal true counts. {"all": false} with
    // no string id falls through to the 400.
    if (all != doc.end() && all->is_boolean() && all->get<bool>()) {
        saved = jobHistory().forgetAll();
    } else if (id != doc.end() && id->is_string()) {
        auto forgotten = jobHistory().forget(id->get<std::string>());
        // forget's value says whether the id was there; an error result means the history could
        // not be saved, which is reported below as a 500.
        if (forgotten && !*forgotten) {
            writePlainError(res, 404, "no such job");
            return;
        }
        if (!forgotten) saved = forgotten.error();
    } else {
        writePlainError(res, 400, "bad json: expected {\"id\": \"...\"} or {\"all\": true}");
        return;
    }
    if (!saved) {
        writePlainError(res, 500, "could not write the history: " + saved.error().message);
        return;
    }
    setHeader(res, "Content-Type", "application/json");
    res.body.assign(kAckBody);
}

}  // namespace quorvel
