#pragma once
// Entries flow through an ordered pipeline: the calling thread reads sources
// into chunk slots, a few workers deflate the chunks, and the calling thread
// writes headers, chunks and descriptors in archive order. A fixed number of
// slots bounds the memory whatever the size of the sources.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job/zip_chunk.h"
#include "job/zip_tuning.h"
#include "job/zip_writer.h"
#include "platform/result.h"

namespace quorvel {

struct PipelineStep {
    enum class Kind { BeginEntry, Chunk, EmptyData, EndEntry };
    Kind kind;
    std::string name;          // BeginEntry
    size_t chunk = 0;          // Chunk
    uint64_t largestSize = 0;  // BeginEntry: the most either of its sizes can reach
    int64_t modified = 0;      // BeginEntry: the source's modification time, seconds since the epoch
};

struct ZipPipeline {
    ZipWriter& writer;
    ZipTuning tuning;
    std::function<bool()> abandon;    // asked between chunks: true ends the work with "stopped"

    std::vector<DeflateChunk> chunks;
    std::vector<size_t> freeChunks;   // calling thread only
    std::deque<PipelineStep> steps;   // calling thread only; archive order
    uint32_t entryCrc = 0;            // of the entry being written
    uint64_t entryIn = 0;
    uint64_t entryOut = 0;

    std::mutex mu;
    std::condition_variable workQueued;
    std::condition_variable chunkFinished;
    std::deque<size_t> queued;        // under mu
    std::vector<char> finished;       // under mu, one per chunk
    bool stopping = false;            // under mu
    std::vector<std::thread> workers;

    ChunkDeflaters own;               // for small sources, done on the calling thread
    bool ownReady = false;

    ZDeflater single;                 // threads == 0
    std::vector<unsigned char> singleIn;
    std::vector<unsigned char> singleOut;

    ZipPipeline(ZipWriter& w, const ZipTuning& t);
    ZipPipeline(const ZipPipeline&) = delete;
    ZipPipeline& operator=(const ZipPipeline&) = delete;
    ~ZipPipeline();  // stops and joins the workers
};

// Begins an entry of that name, dated as the source file, and streams the source into it. The source is
// closed on return. Writing may lag behind; drainPipeline completes it.
Result<void> addEntry(ZipPipeline& p, std::string name, const std::string& sourcePath);
// Writes everything still in the pipeline.
Result<void> drainPipeline(ZipPipeline& p);

}  // namespace quorvel
