#include "support/in_process_server.h"

#include <thread>

#include "web/router.h"

namespace quorvel::test {

uint16_t startInProcessServer(const ServerLimits& limits) {
    // Never destroyed: serve never returns, and its connections use the router.
    static Router* router = [] {
        auto* r = new Router;
        registerRoutes(*r);
        return r;
    }();
    auto listener = openListener("127.0.0.1", 0);
    if (!listener) return 0;
    Listener* l = listener->release();
    const uint16_t port = listenerPort(*l);
    std::thread([l, limits] { (void)serve(*l, *router, limits); }).detach();
    return port;
}

}  // namespace quorvel::test
