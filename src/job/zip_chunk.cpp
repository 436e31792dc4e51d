#include "job/zip_chunk.h"

#include <algorithm>
#include <memory>

namespace quorvel {

namespace {

constexpr size_t kProbeSamples = 4;
constexpr size_t kProbeSampleSize = 4096;
// Below this a chunk is deflated without probing: the probe would cost as much.
constexpr size_t kProbeMinimum = 4 * kProbeSamples * kProbeSampleSize;
// Stored when the samples keep more than this share of their size (percent).
constexpr uint64_t kIncompressiblePercent = 97;
// deflateBound's constant for a raw stream (7) and the empty stored block of a
// sync flush (5), with room to spare.
constexpr uint64_t kChunkOverhead = 16;

Error zlibError(const char* op, const z_stream& s, int rc) {
    return Error{std::string(op) + ": " + (s.msg ? s.msg : zError(rc))};
}

}  // namespace

void endDeflater(z_stream* s) noexcept {
    deflateEnd(s);
    delete s;
}

Result<void> initDeflater(ZDeflater& d, int level) {
    auto s = std::make_unique<z_stream>();
    const int rc = deflateInit2(s.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return zlibError("deflate init", *s, rc);
    d.reset(s.release());
    return {};
}

Result<void> initChunkDeflaters(ChunkDeflaters& d) {
    if (auto r = initDeflater(d.compress, kZipDeflateLevel); !r) return r;
    if (auto r = initDeflater(d.store, 0); !r) return r;
    return initDeflater(d.probe, 1);
}

Result<void> deflateInto(ZDeflater& d, const unsigned char* input, size_t size, int flush,
                         std::vector<unsigned char>& out, size_t& outSize) {
    z_stream& s = *d.get();
    s.next_in = const_cast<unsigned char*>(input);
    s.avail_in = static_cast<uInt>(size);
    const size_t bound = deflateBound(&s, static_cast<uLong>(size)) + 16;
    if (out.size() < outSize + bound) out.resize(outSize + bound);
    for (;;) {
        s.next_out = out.data() + outSize;
        s.avail_out = static_cast<uInt>(out.size() - outSize);
        const int rc = deflate(&s, flush);
        outSize = out.size() - s.avail_out;
        if (rc == Z_STREAM_END) return {};
        if (rc != Z_OK && rc != Z_BUF_ERROR) return zlibError("deflate", s, rc);
        // Done once all input is taken and zlib left output space unused.
        if (flush != Z_FINISH && s.avail_in == 0 && s.avail_out != 0) return {};
        if (s.avail_out == 0) out.resize(out.size() + out.size() / 2 + 64);
    }
}

uint64_t deflatedSizeBound(uint64_t size, size_t chunkSize) {
    // zlib's bound for its default window and memory level, about 0.03%: at
    // worst any level keeps the data in stored blocks of 16 KiB or more.
    const uint64_t chunks = size / std::max<size_t>(chunkSize, 1) + 1;
    return size + (size >> 12) + (size >> 14) + (size >> 25) + chunks * kChunkOverhead;
}

bool looksIncompressible(ZDeflater& probe, const unsigned char* data, size_t size) {
    if (size < kProbeMinimum) return false;
    z_stream& s = *probe.get();
    deflateReset(&s);
    unsigned char out[kProbeSamples * kProbeSampleSize + 1024];
    s.next_out = out;
    s.avail_out = sizeof out;
    const size_t stride = (size - kProbeSampleSize) / (kProbeSamples - 1);
    for (size_t i = 0; i < kProbeSamples; ++i) {
        s.next_in = const_cast<unsigned char*>(data + i * stride);
        s.avail_in = kProbeSampleSize;
        const int rc = deflate(&s, i + 1 == kProbeSamples ? Z_FINISH : Z_NO_FLUSH);
        // Running out of room already says the samples do not shrink.
        if (s.avail_out == 0 || (rc != Z_OK && rc != Z_STREAM_END)) return true;
    }
    return s.total_out * 100 > s.total_in * kIncompressiblePercent;
}

void compressChunk(ChunkDeflaters& d, DeflateChunk& c, ChunkPolicy policy) {
    const unsigned char* in = c.input.data();
    c.crc = static_cast<uint32_t>(crc32_z(0, in, c.inputSize));
    const bool store = policy == ChunkPolicy::StoreAll ||
                       (policy == ChunkPolicy::Probe && looksIncompressible(d.probe, in, c.inputSize));
    ZDeflater& z = store ? d.store : d.compress;
    deflateReset(z.get());
    if (!store && !c.dictionary.empty()) {
        deflateSetDictionary(z.get(), c.dictionary.data(), static_cast<uInt>(c.dictionary.size()));
    }
    c.outputSize = 0;
    auto r = deflateInto(z, in, c.inputSize, c.last ? Z_FINISH : Z_SYNC_FLUSH, c.output, c.outputSize);
    c.error = r ? std::string() : r.error().message;
}

}  // namespace quorvel
