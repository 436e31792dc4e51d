/*
 * Writes a zip archive front to back through the writer's buffer. beginEntry writes an entry's
 * local header, and the caller writes its data through writeArchiveBytes. endEntry then writes its
 * data descriptor, and finishArchive writes the central directory from the kept records and
 * flushes. offset counts every byte handed over, buffered or not, so it is each header's place in
 * the archive.
 */
#include "job/zip_writer.h"

namespace quorvel {

namespace {

Result<void> flushBuffer(ZipWriter& w) {
    if (w.buffer.empty()) return {};
    auto r = writeAll(w.file, w.buffer);
    w.buffer.clear();
    return r;
}

}  // namespace

Result<void> writeArchiveBytes(ZipWriter& w, std::string_view bytes) {
    w.offset += bytes.size();
    if (w.buffer.size() + bytes.size() <= kZipWriteBufferSize) {
        if (w.buffer.capacity() < kZipWriteBufferSize) w.buffer.reserve(kZipWriteBufferSize);
        w.buffer.append(bytes);
        return {};
    }
    // Flushing first keeps the file in order. After that, a piece of at least a buffer's size goes
    // straight to the file, and a smaller one starts the buffer anew: with 200 KiB buffered, 100
    // KiB more flushes the 200 and keeps the 100.
    if (auto r = flushBuffer(w); !r) return r;
    if (bytes.size() >= kZipWriteBufferSize) return writeAll(w.file, bytes);
    w.buffer.append(bytes);
    return {};
}

Result<void> beginEntry(ZipWriter& w, std::string name, uint64_t largestSize, int64_t modified) {
    if (name.size() > kZipMax16) return Error{"name too long for a zip entry: " + name};
    ZipEntryRecord e;
    e.name = std::move(name);
    if (needsUtf8Flag(e.name)) e.flags |= kZipFlagUtf8;
    e.localHeaderOffset = w.offset;
    e.modified = modified;
    // Settled before any data, because the local header is written now; endEntry fails if either
    // size reaches the limit anyway.
    e.zip64Local = largestSize >= w.zip64Limit;
    std::string header;
    appendLocalHeader(header, e);
    w.entries.push_back(std::move(e));
    return writeArchiveBytes(w, header);
}

Result<void> endEntry(ZipWriter& w, uint32_t crc, uint64_t compressedSize, uint64_t uncompressedSize) {
    // Must follow a beginEntry, since back() is taken as the entry under way.
    ZipEntryRecord& e = w.entries.back();
    // Readers would take a descriptor of 8-byte sizes after a local header
    // without Zip64 fields for one of 4-byte sizes and lose their place.
    if (!e.zip64Local && (compressedSize >= w.zip64Limit || uncompressedSize >= w.zip64Limit)) {
        return Error{"zip entry " + e.name + " grew past 4 GiB while it was being written"};
    }
    e.crc = crc;
    e.compressedSize = compressedSize;
    e.uncompressedSize = uncompressedSize;
    std::string descriptor;
    appendDataDescriptor(descriptor, e);
    return writeArchiveBytes(w, descriptor);
}

Result<void> finishArchive(ZipWriter& w) {
    // Taken before the first central record, so the end records get the directory's start and, by
    // subtraction, its size.
    const uint64_t directoryOffset = w.offset;
    std::string records;
    for (const ZipEntryRecord& e : w.entries) {
        appendCentralRecord(records, e);
        if (records.size() >= kZipWriteBufferSize) {
            if (auto r = writeArchiveBytes(w, records); !r) return r;
            records.clear();
        }
    }
    if (auto r = writeArchiveBytes(w, records); !r) return r;
    records.clear();
    appendEndRecords(records, w.entries.size(), directoryOffset, w.offset - directoryOffset);
    if (auto r = writeArchiveBytes(w, records); !r) return r;
    // Needed because writeArchiveBytes can leave the last bytes waiting in the buffer.
    return flushBuffer(w);
}

}  // namespace quorvel
