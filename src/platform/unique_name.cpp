#include "platform/unique_name.h"

#include <random>

namespace quorvel {

namespace {

constexpr int kMaxAttempts = 10000;

}  // namespace

Result<void> createUnderUniqueName(std::string_view what,
                                   const std::function<Result<void>(const std::string& token)>& create) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        auto created = create(std::to_string(rng() % 10000000000ULL));
        if (created || created.error().kind != ErrorKind::Exists) return created;
    }
    return Error{std::string(what) + ": too many attempts"};
}

}  // namespace quorvel
