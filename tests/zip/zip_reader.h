/*
 * A zip parser for the tests that keeps every header field and records each inconsistency in
 * Archive::problems instead of stopping. readArchive takes the classic end record from the last 22
 * bytes, follows a Zip64 locator just before it when one is there, then walks the central
 * directory; for each record it decodes the Zip64 extra field, reads the local header at the
 * resolved offset, optionally inflates the data through inflateEntry to find where the Deflate
 * stream ends, and reads the data descriptor right after it. Because each local header must begin
 * where the previous descriptor ended, the walk also proves the entries lie back to back from
 * offset 0 up to the directory.
 */
#pragma once
// A small zip reader for the tests: walks the archive front to back and by
// its central directory, keeps every header field, inflates every entry and
// notes anything that does not line up.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::ziptest {

// The 30-byte fixed local header with its name and extra bytes; hasZip64Field only notes that an
// extra block with id 0x0001 is present, its values are not decoded.
struct LocalHeader {
    uint32_t signature = 0;
    uint16_t versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0, compressedSize = 0, uncompressedSize = 0;
    uint16_t nameLength = 0, extraLength = 0;
    std::string name;
    std::string extra;
    bool hasZip64Field = false;
};

// Always read as if it starts with a signature.
struct DataDescriptor {
    uint32_t signature = 0, crc = 0;
    uint64_t compressedSize = 0, uncompressedSize = 0;
    size_t length = 0;  // 16, or 24 with 8-byte sizes
};

// The 46-byte fixed central record plus name and extra; the comment itself is skipped.
struct CentralRecord {
    uint32_t signature = 0;
    uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0, compressedSize = 0, uncompressedSize = 0;
    uint16_t nameLength = 0, extraLength = 0, commentLength = 0, diskStart = 0, internalAttributes = 0;
    uint32_t externalAttributes = 0, localHeaderOffset = 0;
    std::string name;
    std::string extra;
    // From the Zip64 extra field when present, else from the fields above.
    uint64_t compressedSize64 = 0, uncompressedSize64 = 0, localHeaderOffset64 = 0;
};

struct Entry {
    CentralRecord central;
    LocalHeader local;
    DataDescriptor descriptor;
    // First byte after the local header's name and extra.
    uint64_t dataOffset = 0;
    // Filled only when the entry is inflated.
    uint64_t inflatedSize = 0;
    uint32_t inflatedCrc = 0;
    // With EntryData::Skip this is the directory's compressed size instead.
    uint64_t deflateLength = 0;  // bytes the Deflate stream took
    std::string data;            // only when asked for
};

// The classic 22-byte end record; a trailing comment is not supported, since it is looked for only
// in the last 22 bytes.
struct EndRecord {
    uint16_t disk = 0, directoryDisk = 0, entriesOnDisk = 0, entries = 0;
    uint32_t directorySize = 0, directoryOffset = 0;
    uint16_t commentLength = 0;
};

// Also holds the locator's fields; locatorOffset is the offset the locator gives, where the Zip64
// end record starts.
struct Zip64EndRecord {
    uint64_t recordSize = 0;
    uint16_t versionMadeBy = 0, versionNeeded = 0;
    uint32_t disk = 0, directoryDisk = 0;
    uint64_t entriesOnDisk = 0, entries = 0, directorySize = 0, directoryOffset = 0;
    uint32_t locatorDisk = 0, diskCount = 0;
    uint64_t locatorOffset = 0;
};

struct Archive {
    std::vector<Entry> entries;
    EndRecord end;
    bool hasZip64End = false;
    Zip64EndRecord zip64;
    // From the Zip64 end record when there is one, otherwise from the classic one.
    uint64_t directoryOffset = 0;  // resolved
    uint64_t directorySize = 0;
    std::vector<std::string> problems;  // empty when everything lines up
};

namespace detail {

// Reads a stretch of the file once and takes little-endian fields from it.
struct Cursor {
    std::string buf;
    uint64_t start = 0;
    size_t at = 0;
    bool ok = true;
    // clear() is needed because an earlier read that hit the end leaves failbit set, and seekg
    // would then do nothing.
    Cursor(std::ifstream& in, uint64_t offset, uint64_t length) : start(offset) {
        buf.resize(length);
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(buf.data(), static_cast<std::streamsize>(length));
        // Shrinks to what was really read, so a stretch cut off by the end of the file fails later
        // in bytes().
        buf.resize(static_cast<size_t>(in.gcount()));
    }
    uint64_t pos() const { return start + at; }
    // Reading past the buffer sets ok to false, moves to the end so later reads fail too, and
    // returns n zero bytes so fixed-width fields still decode.
    std::string bytes(size_t n) {
        if (at + n > buf.size()) {
            ok = false;
            at = buf.size();
            return std::string(n, '\0');
        }
        std::string s = buf.substr(at, n);
        at += n;
        return s;
    }
    uint64_t le(size_t n) {
        const std::string s = bytes(n);
        uint64_t v = 0;
        // Builds the value from the last byte down: bytes 50 4b 05 06 give 0x06054b50.
        for (size_t i = n; i > 0; --i) v = (v << 8) | static_cast<unsigned char>(s[i - 1]);
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64() { return le(8); }
};

// Two 1 MiB buffers reused for every entry instead of being allocated per entry.
struct Buffers {
    std::vector<char> in = std::vector<char>(1 << 20);
    std::vector<char> out = std::vector<char>(1 << 20);
};

inline void inflateEntry(std::ifstream& in, Entry& e, bool keepData, Buffers& buffers,
                         std::vector<std::string>& problems) {
    z_stream s{};
    // A window of -15 makes zlib read raw Deflate with no zlib header, as zip stores it.
    inflateInit2(&s, -15);
    std::vector<char>& inBuf = buffers.in;
    std::vector<char>& outBuf = buffers.out;
    uint64_t pos = e.dataOffset;
    int rc = Z_OK;
    uLong crc = crc32(0, nullptr, 0);
    // The directory's size is a hint that keeps reads of small entries small.
    uint64_t want = e.central.compressedSize64 + 1;
    while (rc != Z_STREAM_END) {
        const auto readSize = static_cast<std::streamsize>(std::min<uint64_t>(inBuf.size(), want));
        want = inBuf.size();
        in.clear();
        // Each round seeks to pos, the first byte inflate has not yet used, since the shared
        // stream may be anywhere.
        in.seekg(static_cast<std::streamoff>(pos));
        in.read(inBuf.data(), readSize);
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) {
            problems.push_back(e.central.name + ": Deflate stream runs past the end");
            break;
        }
        s.next_in = reinterpret_cast<Bytef*>(inBuf.data());
        s.avail_in = static_cast<uInt>(got);
        // Drains the output: inflate runs again with an empty output buffer while it makes
        // progress and input remains, adding each piece to the CRC and, when kept, to data.
        do {
            s.next_out = reinterpret_cast<Bytef*>(outBuf.data());
            s.avail_out = static_cast<uInt>(outBuf.size());
            rc = inflate(&s, Z_NO_FLUSH);
            const size_t n = outBuf.size() - s.avail_out;
            crc = crc32_z(crc, reinterpret_cast<Bytef*>(outBuf.data()), n);
            if (keepData) e.data.append(outBuf.data(), n);
        } while (rc == Z_OK && s.avail_in > 0);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            problems.push_back(e.central.name + ": inflate failed: " + (s.msg ? s.msg : "?"));
            break;
        }
        // Advancing by bytes used, not bytes read, leaves bytes after the stream's end unconsumed,
        // so pos ends exactly where the Deflate stream does.
        pos += got - s.avail_in;
    }
    e.inflatedSize = s.total_out;
    e.deflateLength = pos - e.dataOffset;
    e.inflatedCrc = static_cast<uint32_t>(crc);
    inflateEnd(&s);
}

}  // namespace detail

enum class EntryData {
    Keep,     // inflate and keep the bytes
    Check,    // inflate for the size and CRC-32 only
    Skip,     // trust the directory's sizes; no inflating
};

// Returns whatever it could read, with problems empty only when every check below passed.
inline Archive readArchive(const std::string& path, EntryData data = EntryData::Keep) {
    Archive a;
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<uint64_t>(in.tellg());
    auto problem = [&](std::string text) { a.problems.push_back(std::move(text)); };
    if (!in || fileSize < 22) {
        problem("too short for an end record");
        return a;
    }

    // Assumes no archive comment, so the end record fills exactly the last 22 bytes.
    detail::Cursor c{in, fileSize - 22, 22};
    if (c.u32() != 0x06054b50) {
        problem("no end record in the last 22 bytes");
        return a;
    }
    a.end.disk = c.u16();
    a.end.directoryDisk = c.u16();
    a.end.entriesOnDisk = c.u16();
    a.end.entries = c.u16();
    a.end.directorySize = c.u32();
    a.end.directoryOffset = c.u32();
    a.end.commentLength = c.u16();
    // Classic values first; a Zip64 end record replaces them below.
    uint64_t entryCount = a.end.entries;
    a.directorySize = a.end.directorySize;
    a.directoryOffset = a.end.directoryOffset;
    uint64_t directoryEnd = fileSize - 22;

    // Room for the 20-byte locator and the 56-byte fixed Zip64 end record before the end record.
    if (fileSize >= 22 + 20 + 56) {
        detail::Cursor loc{in, fileSize - 22 - 20, 20};
        if (loc.u32() == 0x07064b50) {
            a.hasZip64End = true;
            a.zip64.locatorDisk = loc.u32();
            a.zip64.locatorOffset = loc.u64();
            a.zip64.diskCount = loc.u32();
            detail::Cursor z{in, a.zip64.locatorOffset, 56};
            // A wrong signature is noted but the fields are still read, so the other checks still
            // run.
            if (z.u32() != 0x06064b50) problem("locator does not point at a Zip64 end record");
            a.zip64.recordSize = z.u64();
            a.zip64.versionMadeBy = z.u16();
            a.zip64.versionNeeded = z.u16();
            a.zip64.disk = z.u32();
            a.zip64.directoryDisk = z.u32();
            a.zip64.entriesOnDisk = z.u64();
            a.zip64.entries = z.u64();
            a.zip64.directorySize = z.u64();
            a.zip64.directoryOffset = z.u64();
            // The fixed record must end right at the locator, so any bytes beyond the 56-byte
            // fixed part are reported.
            if (z.pos() != fileSize - 22 - 20) problem("bytes between the Zip64 end record and its locator");
            entryCount = a.zip64.entries;
            a.directorySize = a.zip64.directorySize;
            a.directoryOffset = a.zip64.directoryOffset;
            // With Zip64 the directory has to end where the Zip64 end record begins, not at the
            // classic one.
            directoryEnd = a.zip64.locatorOffset;
        }
    }
    if (a.directoryOffset + a.directorySize != directoryEnd) problem("directory does not end where the end records begin");

    detail::Buffers buffers;
    // The whole directory is read at once and decoded record by record.
    detail::Cursor d{in, a.directoryOffset, a.directorySize};
    uint64_t expectedLocal = 0;  // entries lie back to back from the start
    // Stops early once the directory bytes run out.
    for (uint64_t i = 0; i < entryCount && d.ok; ++i) {
        Entry e;
        CentralRecord& r = e.central;
        r.signature = d.u32();
        r.versionMadeBy = d.u16();
        r.versionNeeded = d.u16();
        r.flags = d.u16();
        r.method = d.u16();
        r.time = d.u16();
        r.date = d.u16();
        r.crc = d.u32();
        r.compressedSize = d.u32();
        r.uncompressedSize = d.u32();
        r.nameLength = d.u16();
        r.extraLength = d.u16();
        r.commentLength = d.u16();
        r.diskStart = d.u16();
        r.internalAttributes = d.u16();
        r.externalAttributes = d.u32();
        r.localHeaderOffset = d.u32();
        r.name = d.bytes(r.nameLength);
        r.extra = d.bytes(r.extraLength);
        d.bytes(r.commentLength);
        // The 64-bit values default to the classic ones and are replaced only for fields marked
        // all ones.
        r.compressedSize64 = r.compressedSize;
        r.uncompressedSize64 = r.uncompressedSize;
        r.localHeaderOffset64 = r.localHeaderOffset;
        // A bad signature ends the walk, as the following bytes cannot be trusted to be records.
        if (r.signature != 0x02014b50) {
            problem("bad central record signature at entry " + std::to_string(i));
            break;
        }
        // The Zip64 field holds, in order, the values whose classic field is all ones.
        for (size_t k = 0; k + 4 <= r.extra.size();) {
            auto le = [&](size_t at, size_t n) {
                uint64_t v = 0;
                for (size_t j = n; j > 0; --j) v = (v << 8) | static_cast<unsigned char>(r.extra[at + j - 1]);
                return v;
            };
            const auto id = le(k, 2), size = le(k + 2, 2);
            if (id == 0x0001) {
                size_t at = k + 4;
                // Order is uncompressed size, compressed size, then offset, each present only if
                // marked: for the big test entry three fields make 24 bytes, matching the block's
                // size.
                if (r.uncompressedSize == 0xFFFFFFFF) r.uncompressedSize64 = le(at, 8), at += 8;
                if (r.compressedSize == 0xFFFFFFFF) r.compressedSize64 = le(at, 8), at += 8;
                if (r.localHeaderOffset == 0xFFFFFFFF) r.localHeaderOffset64 = le(at, 8), at += 8;
                if (at > k + 4 + size) problem(r.name + ": Zip64 field too short");
                if (at < k + 4 + size) problem(r.name + ": Zip64 field holds more than the classic fields set to 0xFFFFFFFF");
            }
            k += 4 + size;
        }
        // expectedLocal starts at 0 and then becomes the end of the previous entry's descriptor.
        if (r.localHeaderOffset64 != expectedLocal) problem(r.name + ": local header not right after the previous entry");

        detail::Cursor l{in, r.localHeaderOffset64, 30};
        LocalHeader& h = e.local;
        h.signature = l.u32();
        h.versionNeeded = l.u16();
        h.flags = l.u16();
        h.method = l.u16();
        h.time = l.u16();
        h.date = l.u16();
        h.crc = l.u32();
        h.compressedSize = l.u32();
        h.uncompressedSize = l.u32();
        h.nameLength = l.u16();
        h.extraLength = l.u16();
        h.name = detail::Cursor{in, l.pos(), h.nameLength}.buf;
        h.extra = detail::Cursor{in, l.pos() + h.nameLength, h.extraLength}.buf;
        // Steps over each extra block by its declared size, looking only for the Zip64 id.
        for (size_t k = 0; k + 4 <= h.extra.size();) {
            const auto id = static_cast<unsigned char>(h.extra[k]) | static_cast<unsigned char>(h.extra[k + 1]) << 8;
            const auto size = static_cast<unsigned char>(h.extra[k + 2]) | static_cast<unsigned char>(h.extra[k + 3]) << 8;
            if (id == 0x0001) h.hasZip64Field = true;
            k += 4 + static_cast<size_t>(size);
        }
        // Uses the local extra length, which may differ from the central one (29 against 37 for
        // the big test entry).
        e.dataOffset = l.pos() + h.nameLength + h.extraLength;
        if (data == EntryData::Skip) {
            e.deflateLength = r.compressedSize64;
        } else if (r.method == 8) {
            detail::inflateEntry(in, e, data == EntryData::Keep, buffers, a.problems);
        }

        // The descriptor is read right after the compressed data, starting with its signature.
        detail::Cursor t{in, e.dataOffset + e.deflateLength, 24};
        DataDescriptor& dd = e.descriptor;
        dd.signature = t.u32();
        dd.crc = t.u32();
        // As a streaming reader must: 8-byte sizes when the local header has a Zip64 field.
        const bool wide = h.hasZip64Field;
        // A size of exactly 0xFFFFFFFF counts too, since that value is the marker.
        if (!wide && (r.compressedSize64 >= 0xFFFFFFFF || r.uncompressedSize64 >= 0xFFFFFFFF)) {
            problem(r.name + ": sizes need Zip64 but the local header has no Zip64 field");
        }
        dd.compressedSize = wide ? t.u64() : t.u32();
        dd.uncompressedSize = wide ? t.u64() : t.u32();
        dd.length = wide ? 24 : 16;
        // t.start is dataOffset + deflateLength, so the next local header is expected right after
        // this descriptor.
        expectedLocal = t.start + dd.length;
        a.entries.push_back(std::move(e));
    }
    // With no gap the last descriptor ends where the directory starts; with no entries the
    // directory must start at 0.
    if (expectedLocal != a.directoryOffset) problem("directory does not start right after the last entry");
    // Every byte of the directory must be used by its records, no more and no less.
    if (!d.ok || d.at != d.buf.size()) problem("directory size does not match its records");
    return a;
}

}  // namespace quorvel::ziptest
