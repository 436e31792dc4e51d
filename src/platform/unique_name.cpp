/*
 * Retries a caller's create step under new names for as long as it fails with ErrorKind::Exists:
 * random numeric tokens in one case, the path and then its numbered forms in the other.
 */
#include "platform/unique_name.h"

#include <random>

#include "platform/paths.h"

namespace quorvel {

namespace {

constexpr int kMaxAttempts = 10000;

}  // namespace

Result<void> createUnderUniqueName(std::string_view what,
                                   const std::function<Result<void>(const std::string& token)>& create) {
    // Each thread has its own generator, seeded once, so concurrent callers need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // Tokens run from 0 to 9999999999 without padding, so their length varies.
        auto created = create(std::to_string(rng() % 10000000000ULL));
        if (created || created.error().kind != ErrorKind::Exists) return created;
    }
    return Error{std::string(what) + ": too many attempts"};
}

Result<std::string> createUnderFreeName(std::string_view path,
                                        const std::function<Result<void>(const std::string& candidate)>& create) {
    const std::string folder = dirName(path);
    const std::string name = baseName(path);
    std::string candidate(path);
    // The path itself is tried first, then numbered forms 2 through 10000, which makes at most
    // 10000 calls.
    for (int n = 2; n <= kMaxAttempts + 1; ++n) {
        auto created = create(candidate);
        if (created) return candidate;
        if (created.error().kind != ErrorKind::Exists) return created.error();
        candidate = joinPath(folder, numberedFileName(name, n));
    }
    return Error{"create " + std::string(path) + ": every numbered name is taken"};
}

}  // namespace quorvel
