#include "web/handlers.h"

namespace quorvel {

void handleStart(const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") {
        writePlainError(res, 405, "POST only");
        return;
    }
    writePlainError(res, 501, "not implemented");
}

}  // namespace quorvel
