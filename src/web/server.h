#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"
#include "web/router.h"
#include "web/server_limits.h"

namespace quorvel {

struct Listener;
struct ListenerDeleter {
    void operator()(Listener* l) const;
};
using ListenerPtr = std::unique_ptr<Listener, ListenerDeleter>;

// Opens a TCP listener on an IPv4 address; port 0 lets the system choose.
Result<ListenerPtr> openListener(const std::string& address, uint16_t port);
uint16_t listenerPort(const Listener& listener);
// Serves HTTP/1.1 on the listener, one thread per connection within the
// limits, until accepting fails.
Result<void> serve(Listener& listener, const Router& router, const ServerLimits& limits = {});

}  // namespace quorvel
