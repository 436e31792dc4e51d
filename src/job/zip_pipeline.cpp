/*
 * Builds entries either in one stream or through an ordered, chunked pipeline. In the chunked
 * case, addEntry reads each source into free chunk slots and holds a read chunk back until the
 * next read shows whether it is the last one. Each chunk gets the previous 32 KiB as its
 * dictionary. Chunks go to the worker threads, or are compressed inline when the source is small.
 * Every header, chunk, empty body and descriptor is recorded in the steps deque in archive order.
 * writeHeadStep writes that deque strictly from the front: it combines the chunk CRCs, counts the
 * sizes and gives each written slot back for reuse. With zero threads, addEntrySingleStream runs
 * one Deflate stream per entry instead.
 */
#include "job/zip_pipeline.h"

#include <algorithm>

#include "platform/file.h"

namespace quorvel {

namespace {

// A raw Deflate stream of no data: one final, empty block with fixed codes.
constexpr unsigned char kEmptyDeflate[] = {0x03, 0x00};
// A source whose only chunk is this size or smaller is deflated on the calling thread.
constexpr size_t kInlineLimit = 4 * 1024;
constexpr size_t kMaxChunkSize = 64 * 1024 * 1024;

// Keeps reading until n bytes arrive or readSome gives 0. A count below n therefore means the end
// of the file, which addEntry relies on to spot the last chunk.
Result<size_t> readFull(File& f, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        auto r = readSome(f, reinterpret_cast<char*>(buf) + got, n - got);
        if (!r) return r.error();
        if (*r == 0) break;
        got += *r;
    }
    return got;
}

// The output vector can be larger than what deflate wrote, so only the first n bytes are viewed.
std::string_view bytesOf(const std::vector<unsigned char>& v, size_t n) {
    return {reinterpret_cast<const char*>(v.data()), n};
}

// Each worker owns its deflaters. A failed init does not stop the worker: every chunk it takes
// gets the init error instead, so the failure comes out in archive order when that chunk is
// written.
void workerLoop(ZipPipeline& p) {
    ChunkDeflaters deflaters;
    const auto init = initChunkDeflaters(deflaters);
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock lock(p.mu);
            p.workQueued.wait(lock, [&] { return p.stopping || !p.queued.empty(); });
            if (p.stopping) return;
            index = p.queued.front();
            p.queued.pop_front();
        }
        // The slot is used outside the lock. The calling thread reads it only after it sees
        // finished[index] set under mu.
        DeflateChunk& c = p.chunks[index];
        if (!init) {
            c.error = init.error().message;
        } else {
            try {
                // An exception, such as a failed allocation while deflateInto grows the output,
                // becomes the chunk's error instead of ending the thread.
                compressChunk(deflaters, c, p.tuning.policy);
            } catch (const std::exception& e) {
                c.error = std::string("deflate: ") + e.what();
            }
        }
        {
            std::lock_guard lock(p.mu);
            p.finished[index] = 1;
        }
        p.chunkFinished.notify_one();
    }
}

// The 32 KiB of the entry that precede next's input.
void carryDictionary(const DeflateChunk& prev, DeflateChunk& next) {
    // Worked example: prev has 10 KiB of input and a 32 KiB dictionary. That gives fromInput 10
    // KiB and fromDictionary 22 KiB, so the new dictionary is the last 22 KiB of the old one
    // followed by the 10 KiB of input.
    const size_t fromInput = std::min(prev.inputSize, kDeflateWindow);
    const size_t fromDictionary = std::min(prev.dictionary.size(), kDeflateWindow - fromInput);
    next.dictionary.assign(prev.dictionary.end() - static_cast<ptrdiff_t>(fromDictionary), prev.dictionary.end());
    const auto inputEnd = prev.input.begin() + static_cast<ptrdiff_t>(prev.inputSize);
    next.dictionary.insert(next.dictionary.end(), inputEnd - static_cast<ptrdiff_t>(fromInput), inputEnd);
}

bool isChunkFinished(ZipPipeline& p, size_t index, bool wait) {
    std::unique_lock lock(p.mu);
    if (wait) p.chunkFinished.wait(lock, [&] { return p.finished[index] != 0; });
    return p.finished[index] != 0;
}

// Writes the step at the head of the pipeline. Without wait, a chunk still
// being compressed leaves it in place and gives false.
Result<bool> writeHeadStep(ZipPipeline& p, bool wait) {
    const PipelineStep& step = p.steps.front();
    switch (step.kind) {
        case PipelineStep::Kind::BeginEntry: {
            // These totals are reset for each entry; EndEntry writes them into the descriptor.
            p.entryCrc = 0;
            p.entryIn = 0;
            p.entryOut = 0;
            if (auto r = beginEntry(p.writer, step.name, step.largestSize, step.modified); !r) return r.error();
            break;
        }
        case PipelineStep::Kind::Chunk: {
            if (!isChunkFinished(p, step.chunk, wait)) return false;
            DeflateChunk& c = p.chunks[step.chunk];
            // A worker's error is reported only when its chunk reaches the head, after everything
            // before it has been written.
            if (!c.error.empty()) return Error{c.error};
            if (auto r = writeArchiveBytes(p.writer, bytesOf(c.output, c.outputSize)); !r) return r.error();
            // Each chunk's CRC covers its input alone, so crc32_combine folds it into the entry's
            // CRC using that chunk's length.
            p.entryCrc = static_cast<uint32_t>(crc32_combine(p.entryCrc, c.crc, static_cast<z_off_t>(c.inputSize)));
            p.entryIn += c.inputSize;
            p.entryOut += c.outputSize;
            {
                std::lock_guard lock(p.mu);
                // Cleared before the slot is reused, so a later wait on the same index does not
                // see the old 1.
                p.finished[step.chunk] = 0;
            }
            p.freeChunks.push_back(step.chunk);
            break;
        }
        case PipelineStep::Kind::EmptyData: {
            // The source had no data, so there is no chunk to write; entryIn stays 0.
            const std::string_view empty(reinterpret_cast<const char*>(kEmptyDeflate), sizeof kEmptyDeflate);
            if (auto r = writeArchiveBytes(p.writer, empty); !r) return r.error();
            p.entryOut += empty.size();
            break;
        }
        case PipelineStep::Kind::EndEntry: {
            if (auto r = endEntry(p.writer, p.entryCrc, p.entryOut, p.entryIn); !r) return r.error();
            break;
        }
    }
    p.steps.pop_front();
    return true;
}

// Writes what is ready without waiting.
Result<void> pump(ZipPipeline& p) {
    // Stops at the first chunk still being compressed, because nothing after it may be written
    // first.
    while (!p.steps.empty()) {
        auto r = writeHeadStep(p, false);
        if (!r) return r.error();
        if (!*r) break;
    }
    return {};
}

// An error met while reading comes after everything queued before it.
Error failAfterDrain(ZipPipeline& p, Error error) {
    // If draining fails, that error is returned in place of the read error.
    if (auto r = drainPipeline(p); !r) return r.error();
    return error;
}

// When no abandon callback is set, the work is never abandoned.
bool abandoned(const ZipPipeline& p) { return p.abandon && p.abandon(); }

// With no free slot, steps are written from the head, waiting as needed, until a written Chunk
// step gives one back.
Result<size_t> acquireChunk(ZipPipeline& p) {
    while (p.freeChunks.empty()) {
        if (p.steps.empty()) return Error{"zip: no chunk slot left"};
        if (auto r = writeHeadStep(p, true); !r) return r.error();
    }
    const size_t index = p.freeChunks.back();
    p.freeChunks.pop_back();
    return index;
}

void queueChunk(ZipPipeline& p, size_t index, bool last) {
    DeflateChunk& c = p.chunks[index];
    c.last = last;
    // The step is queued before the work, so archive order follows read order whatever order the
    // workers finish in.
    p.steps.push_back({PipelineStep::Kind::Chunk, {}, index});
    // A small source costs less to deflate here than to hand to a worker and back.
    if (last && c.dictionary.empty() && c.inputSize <= kInlineLimit) {
        if (!p.ownReady) {
            auto r = initChunkDeflaters(p.own);
            p.ownReady = bool(r);
            // ownReady stays false after a failure, so the next small source tries the init again.
            if (!r) c.error = r.error().message;
        }
        if (p.ownReady) compressChunk(p.own, c, p.tuning.policy);
        std::lock_guard lock(p.mu);
        // Marked under mu in the same way a worker marks it, so writeHeadStep treats both cases
        // alike.
        p.finished[index] = 1;
        return;
    }
    {
        std::lock_guard lock(p.mu);
        p.queued.push_back(index);
    }
    p.workQueued.notify_one();
}

// The header is written before the data, so its form rests on the size the
// source has when opened; the writer refuses an entry that outgrows it.
struct EntrySource {
    uint64_t largestSize = 0;
    int64_t modified = 0;
};

Result<EntrySource> describeSource(const ZipPipeline& p, File& source) {
    auto info = fileInfo(source);
    if (!info) return info.error();
    return EntrySource{deflatedSizeBound(info->size, p.tuning.chunkSize), static_cast<int64_t>(info->modified)};
}

// Reads until readFull returns 0, then finishes the stream with empty input. produced starts at 0
// on each pass, so singleOut is reused.
Result<void> addEntrySingleStream(ZipPipeline& p, std::string name, const std::string& sourcePath) {
    auto source = openForRead(sourcePath);
    if (!source) return source.error();
    auto described = describeSource(p, *source);
    if (!described) return described.error();
    if (auto r = beginEntry(p.writer, std::move(name), described->largestSize, described->modified); !r) return r;
    if (!p.single) {
        if (auto r = initDeflater(p.single, kZipDeflateLevel); !r) return r;
    }
    deflateReset(p.single.get());
    uint32_t crc = 0;
    uint64_t in = 0;
    uint64_t out = 0;
    for (;;) {
        if (abandoned(p)) return Error{"stopped"};
        auto n = readFull(*source, p.singleIn.data(), p.singleIn.size());
        if (!n) return n.error();
        crc = static_cast<uint32_t>(crc32_z(crc, p.singleIn.data(), *n));
        in += *n;
        size_t produced = 0;
        const int flush = *n == 0 ? Z_FINISH : Z_NO_FLUSH;
        if (auto r = deflateInto(p.single, p.singleIn.data(), *n, flush, p.singleOut, produced); !r) return r;
        if (auto r = writeArchiveBytes(p.writer, bytesOf(p.singleOut, produced)); !r) return r;
        out += produced;
        if (*n == 0) break;
    }
    return endEntry(p.writer, crc, out, in);
}

// stopping is set under mu so that the wait predicate in workerLoop sees it; chunks still queued
// are left undone.
void stopWorkers(ZipPipeline& p) {
    {
        std::lock_guard lock(p.mu);
        p.stopping = true;
    }
    p.workQueued.notify_all();
    for (std::thread& t : p.workers) {
        if (t.joinable()) t.join();
    }
    p.workers.clear();
}

}  // namespace

unsigned defaultZipThreads() {
    // hardware_concurrency can return 0, and the clamp turns that into 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

ZipPipeline::ZipPipeline(ZipWriter& w, const ZipTuning& t) : writer(w), tuning(t) {
    tuning.chunkSize = std::clamp<size_t>(tuning.chunkSize, 1, kMaxChunkSize);
    // With no threads, only singleIn is needed: there are no slots and no workers.
    if (tuning.threads == 0) {
        singleIn.resize(tuning.chunkSize);
        return;
    }
    // Two per worker keeps them busy while the calling thread writes one and reads another.
    const size_t slots = 2 * static_cast<size_t>(tuning.threads) + 2;
    chunks.resize(slots);
    finished.assign(slots, 0);
    for (size_t i = 0; i < slots; ++i) {
        chunks[i].input.resize(tuning.chunkSize);
        chunks[i].dictionary.reserve(kDeflateWindow);
        // Pushed in reverse so that back() hands out slot 0 first. With 4 threads there are 10
        // slots.
        freeChunks.push_back(slots - 1 - i);
    }
    try {
        // Each worker holds a reference to this object, which is why copying is deleted.
        for (unsigned i = 0; i < tuning.threads; ++i) workers.emplace_back(workerLoop, std::ref(*this));
    } catch (...) {
        // The threads already started are joined before rethrowing, since destroying a joinable
        // std::thread calls std::terminate.
        stopWorkers(*this);
        throw;
    }
}

ZipPipeline::~ZipPipeline() { stopWorkers(*this); }

Result<void> addEntry(ZipPipeline& p, std::string name, const std::string& sourcePath) {
    if (p.tuning.threads == 0) return addEntrySingleStream(p, std::move(name), sourcePath);
    auto source = openForRead(sourcePath);
    if (!source) return failAfterDrain(p, source.error());
    auto described = describeSource(p, *source);
    if (!described) return failAfterDrain(p, described.error());
    p.steps.push_back(
        {PipelineStep::Kind::BeginEntry, std::move(name), 0, described->largestSize, described->modified});
    const size_t none = p.chunks.size();
    // Holding one chunk back means a chunk is queued only once it is known whether it ends the
    // entry, and its dictionary can be copied into the next chunk before its slot can be freed.
    size_t pending = none;  // read, but not queued until we know whether it is the last
    for (;;) {
        // Returns without draining, so steps already queued stay in the pipeline.
        if (abandoned(p)) return Error{"stopped"};
        auto index = acquireChunk(p);
        if (!index) return index.error();
        DeflateChunk& c = p.chunks[*index];
        auto n = readFull(*source, c.input.data(), p.tuning.chunkSize);
        // The slot goes back when the read failed or found no more data.
        if (!n || *n == 0) p.freeChunks.push_back(*index);
        if (!n) return failAfterDrain(p, n.error());
        if (*n == 0) break;
        c.inputSize = *n;
        if (pending != none) {
            carryDictionary(p.chunks[pending], c);
            queueChunk(p, pending, false);
        } else {
            // The first chunk of an entry has no history, and the slot may still hold an older
            // dictionary.
            c.dictionary.clear();
        }
        pending = *index;
        if (auto r = pump(p); !r) return r;
        // Example: chunks of 1 MiB and a 2.5 MiB source read as 1, 1 and 0.5 MiB, and the short
        // third read ends the loop. A 2 MiB source needs a third read that returns 0, which breaks
        // at 794 with the second chunk pending.
        if (*n < p.tuning.chunkSize) break;
    }
    if (pending != none) {
        queueChunk(p, pending, true);
    } else {
        // The source was empty, so EmptyData stands in for the chunk data.
        p.steps.push_back({PipelineStep::Kind::EmptyData, {}, 0});
    }
    p.steps.push_back({PipelineStep::Kind::EndEntry, {}, 0});
    return pump(p);
}

Result<void> drainPipeline(ZipPipeline& p) {
    while (!p.steps.empty()) {
        if (auto r = writeHeadStep(p, true); !r) return r.error();
    }
    return {};
}

}  // namespace quorvel
