#include "job/zip_names.h"

#include "platform/paths.h"

namespace quorvel {

std::string nextEntryName(EntryNameCounter& counter, std::string_view sourcePath) {
    std::string base = baseName(sourcePath);
    auto [it, first] = counter.try_emplace(base, 0);
    if (first) return base;
    const int repeat = ++it->second;
    const std::string ext = extension(base);
    base.resize(base.size() - ext.size());
    return base + "_" + std::to_string(repeat) + ext;
}

}  // namespace quorvel
