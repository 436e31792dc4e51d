#pragma once
// The archive written front to back through one buffer: local headers, entry
// data and data descriptors as they come, then the central directory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/zip_layout.h"
#include "platform/file.h"
#include "platform/result.h"

namespace quorvel {

// Compressed chunks are mostly larger and go past it; it gathers the headers
// and the small outputs of compressible chunks into few system calls.
inline constexpr size_t kZipWriteBufferSize = 256 * 1024;

struct ZipWriter {
    File file;
    std::string buffer;
    uint64_t offset = 0;                  // archive bytes produced so far
    std::vector<ZipEntryRecord> entries;  // one per entry begun, in order
    // Entries that may reach it get Zip64 fields in their local header; tests
    // lower it to reach it with small files.
    uint64_t zip64Limit = kZipMax32;
};

Result<void> writeArchiveBytes(ZipWriter& w, std::string_view bytes);
// Writes the local header of a Deflate entry dated `modified` (seconds since
// the epoch). largestSize is the most either of its sizes can reach, known
// before its data.
Result<void> beginEntry(ZipWriter& w, std::string name, uint64_t largestSize, int64_t modified = 0);
// Ends the entry under way with its data descriptor; fails when the entry
// outgrew its local header.
Result<void> endEntry(ZipWriter& w, uint32_t crc, uint64_t compressedSize, uint64_t uncompressedSize);
// Writes the central directory and the end records and flushes the buffer.
Result<void> finishArchive(ZipWriter& w);

}  // namespace quorvel
