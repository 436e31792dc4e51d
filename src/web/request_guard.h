#pragma once
#include <cstdint>
#include <optional>

#include "web/http.h"

namespace quorvel {

struct Refusal {
    int status;
    const char* message;
};

// The checks that keep other web sites away from this loopback server.
std::optional<Refusal> checkRequestSource(const HttpRequest& req, uint16_t port);

}  // namespace quorvel
