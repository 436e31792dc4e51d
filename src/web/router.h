#pragma once
#include <functional>
#include <string>
#include <vector>

#include "web/http.h"

namespace quorvel {

using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Exact paths plus one catch-all ("/") for every path no other route takes.
struct Router {
    std::vector<std::pair<std::string, Handler>> exact;
    Handler fallback;
};

void addRoute(Router& router, std::string pattern, Handler handler);
void dispatch(const Router& router, const HttpRequest& req, HttpResponse& res);

// The routes in their fixed order.
void registerRoutes(Router& router);

}  // namespace quorvel
