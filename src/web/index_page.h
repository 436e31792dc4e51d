#pragma once
#include <cstdint>
#include <string_view>

extern "C" {
extern const char quorvel_embed_indexPage[];
extern const uint64_t quorvel_embed_indexPage_size;
}

namespace quorvel {

// The whole web page, linked into the executable at build time.
inline std::string_view indexPage() {
    return {quorvel_embed_indexPage, static_cast<size_t>(quorvel_embed_indexPage_size)};
}

}  // namespace quorvel
