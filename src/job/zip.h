#pragma once
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvel {

// Packs the sources, in order, into one zip archive at archivePath.
Result<void> makeZip(const std::string& archivePath, const std::vector<std::string>& sources);

}  // namespace quorvel
