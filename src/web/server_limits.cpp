/*
 * Works out the server's connection limits from the process's descriptor limit, then lets
 * environment variables replace the connection count and each timeout. A variable that is not a
 * whole positive decimal number is ignored, and the computed value stays.
 */
#include "web/server_limits.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quorvel {

namespace {

// Descriptors kept free for the job (pipes, files, the archive) and for
// connections that are being refused.
constexpr uint64_t kReservedDescriptors = 256;

std::optional<uint64_t> positiveNumberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    const std::string_view s(text);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Rejects partial text such as "10ms", overflow past uint64_t, and zero, so each such setting
    // leaves the default.
    if (ec != std::errc{} || end != s.data() + s.size() || value == 0) return std::nullopt;
    return value;
}

void overrideFromEnvironment(std::chrono::milliseconds& limit, const char* name) {
    // Timeouts are capped at one day.
    if (const auto ms = positiveNumberFromEnvironment(name))
        limit = std::chrono::milliseconds(std::min<uint64_t>(*ms, 24ull * 3600 * 1000));
}

}  // namespace

ServerLimits serverLimitsFor(std::optional<uint64_t> descriptorLimit) {
    ServerLimits limits;
    if (descriptorLimit) {
        // A quarter of the descriptors, at least kReservedDescriptors, stay free.
        const uint64_t reserve = std::max(kReservedDescriptors, *descriptorLimit / 4);
        // Example: 1024 descriptors reserve 256 and leave 768; 100000 reserve 25000 and are
        // clamped to 4096; 200 reserve 256 and leave 1.
        const uint64_t usable = *descriptorLimit > reserve ? *descriptorLimit - reserve : 1;
        limits.maxConnections = static_cast<size_t>(std::clamp<uint64_t>(usable, 1, limits.maxConnections));
    }
    if (const auto n = positiveNumberFromEnvironment("QUORVEL_MAX_CONNECTIONS")) limits.maxConnections = static_cast<size_t>(*n);
    overrideFromEnvironment(limits.idle, "QUORVEL_IDLE_TIMEOUT_MS");
    overrideFromEnvironment(limits.request, "QUORVEL_REQUEST_TIMEOUT_MS");
    overrideFromEnvironment(limits.sendStall, "QUORVEL_SEND_TIMEOUT_MS");
    return limits;
}

}  // namespace quorvel
