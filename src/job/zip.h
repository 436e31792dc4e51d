#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvel {

struct WrittenZip {
    std::string path;                // the archive: the path asked for, or the next free name of it
    std::vector<std::string> names;  // each source's entry name, in order
};

// The entry names makeZip gives the sources: base names, unique without
// regard to case.
std::vector<std::string> zipEntryNames(const std::vector<std::string>& sources);

struct ZipHooks {
    // Asked between chunks; once it says true the work stops and leaves nothing behind.
    std::function<bool()> abandon;
    // Told the archive's path once its name is taken, before any entry is written.
    std::function<void(const std::string& path)> named;
};

// Packs the sources, in order, into a new zip archive at archivePath, or at
// the next free name of it ("videos (2).zip", ...) when that is taken: no
// file is ever replaced.
Result<WrittenZip> makeZip(const std::string& archivePath, const std::vector<std::string>& sources,
                           const ZipHooks& hooks = {});

}  // namespace quorvel
