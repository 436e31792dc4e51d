#pragma once
// How makeZip spreads Deflate over threads; the defaults are what makeZip uses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job/zip.h"
#include "job/zip_chunk.h"
#include "job/zip_layout.h"
#include "platform/result.h"

namespace quorvel {

inline constexpr size_t kDefaultZipChunkSize = 1024 * 1024;

// One per core, within reason; the calling thread reads and writes.
[[nodiscard]] unsigned defaultZipThreads();

struct ZipTuning {
    unsigned threads = defaultZipThreads();  // 0: one Deflate stream per entry on the calling thread
    size_t chunkSize = kDefaultZipChunkSize;
    ChunkPolicy policy = ChunkPolicy::Probe;
    uint64_t zip64Limit = kZipMax32;  // see ZipWriter::zip64Limit
};

Result<WrittenZip> makeZipTuned(const std::string& archivePath, const std::vector<std::string>& sources,
                                const ZipTuning& tuning);
Result<WrittenZip> makeZipTuned(const std::string& archivePath, const std::vector<std::string>& sources,
                                const ZipTuning& tuning, const ZipHooks& hooks);

}  // namespace quorvel
