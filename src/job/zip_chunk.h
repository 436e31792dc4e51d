#pragma once
// Compressing one chunk of an entry as its own piece of the entry's Deflate
// stream: primed with the 32 KiB before it, ended with a sync flush so the
// next piece starts on a byte boundary, the last one ended with finish.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/unique_handle.h"

namespace quorvel {

inline constexpr int kZipDeflateLevel = 5;
inline constexpr size_t kDeflateWindow = 32 * 1024;

enum class ChunkPolicy {
    Probe,       // stored blocks where a sample shows Deflate would not shrink the chunk
    StoreAll,    // stored blocks everywhere
    DeflateAll,  // level 5 everywhere
};

// A raw Deflate stream, ended on destruction. It lives on the heap because
// zlib's state points back at its z_stream, which therefore may never move.
void endDeflater(z_stream* s) noexcept;
using ZDeflater = UniqueHandle<z_stream*, endDeflater>;
Result<void> initDeflater(ZDeflater& d, int level);

// One worker's streams, reused from chunk to chunk.
struct ChunkDeflaters {
    ZDeflater compress;  // level 5
    ZDeflater store;     // level 0: stored blocks only
    ZDeflater probe;     // level 1, on samples
};
Result<void> initChunkDeflaters(ChunkDeflaters& d);

struct DeflateChunk {
    std::vector<unsigned char> dictionary;  // up to 32 KiB of the entry before input
    std::vector<unsigned char> input;       // sized to the chunk size once
    size_t inputSize = 0;
    bool last = false;                      // of its entry
    std::vector<unsigned char> output;
    size_t outputSize = 0;
    uint32_t crc = 0;                       // of input alone
    std::string error;
};

// True when a few samples of the data do not shrink by a useful margin.
[[nodiscard]] bool looksIncompressible(ZDeflater& probe, const unsigned char* data, size_t size);
// Fills output, outputSize and crc from the input; error stays empty on success.
void compressChunk(ChunkDeflaters& d, DeflateChunk& c, ChunkPolicy policy);
// The most Deflate output a source of that size can give when split into
// chunks of chunkSize, each compressed on its own and ended with a flush.
[[nodiscard]] uint64_t deflatedSizeBound(uint64_t size, size_t chunkSize);
// Appends the rest of the stream to out; input may be empty, flush Z_NO_FLUSH or Z_FINISH.
Result<void> deflateInto(ZDeflater& d, const unsigned char* input, size_t size, int flush,
                         std::vector<unsigned char>& out, size_t& outSize);

}  // namespace quorvel
