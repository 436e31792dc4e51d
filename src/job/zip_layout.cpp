#include "job/zip_layout.h"

#include <algorithm>
#include <ctime>

#include "platform/utf8.h"

namespace quorvel {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralRecordSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint64_t kZip64EndRecordSize = 56;
// The extended timestamp: the modification time in UTC, which the DOS fields
// (local time, no zone) can't tell. Readers take it over them where they know it.
constexpr uint16_t kTimestampExtraId = 0x5455;
constexpr uint16_t kTimestampExtraSize = 9;  // id, length, flags and one time
constexpr uint8_t kTimestampHasModified = 1;

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// The field holds an unsigned 32-bit count of seconds in the readers we know.
uint32_t unixTime32(int64_t t) {
    if (t < 0) return 0;
    if (t > static_cast<int64_t>(kZipMax32)) return kZipMax32;
    return static_cast<uint32_t>(t);
}

void appendTimestampExtra(std::string& out, int64_t modified) {
    put16(out, kTimestampExtraId);
    put16(out, kTimestampExtraSize - 4);
    out += static_cast<char>(kTimestampHasModified);
    put32(out, unixTime32(modified));
}

}  // namespace

DosDateTime dosDateTime(int64_t secondsSinceEpoch) {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0) return {0, (1 << 5) | 1};
#else
    if (!localtime_r(&t, &local)) return {0, (1 << 5) | 1};
#endif
    const int year = local.tm_year + 1900;
    if (year < 1980) return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
    if (year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    DosDateTime d;
    d.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
    d.date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return d;
}

bool needsUtf8Flag(std::string_view name) {
    bool needed = false;
    for (size_t i = 0; i < name.size();) {
        const Utf8Char ch = decodeUtf8(name, i);
        if (ch.length == 0) return false;
        if (ch.codePoint < 0x20 || ch.codePoint > 0x7D || ch.codePoint == 0x5C) needed = true;
        i += ch.length;
    }
    return needed;
}

bool hasZip64Sizes(const ZipEntryRecord& e) {
    return e.compressedSize >= kZipMax32 || e.uncompressedSize >= kZipMax32;
}

void appendLocalHeader(std::string& out, const ZipEntryRecord& e) {
    put32(out, kLocalHeaderSignature);
    put16(out, e.zip64Local ? kVersion45 : kVersion20);
    put16(out, e.flags);
    put16(out, kMethodDeflate);
    const DosDateTime when = dosDateTime(e.modified);
    put16(out, when.time);
    put16(out, when.date);
    put32(out, 0);  // CRC-32 and sizes follow in the data descriptor
    put32(out, 0);
    put32(out, 0);
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, (e.zip64Local ? 20 : 0) + kTimestampExtraSize);  // extra length
    out += e.name;
    if (e.zip64Local) {
        // Both sizes are zero here too: the real ones follow in the descriptor.
        put16(out, kZip64ExtraId);
        put16(out, 16);
        put64(out, 0);
        put64(out, 0);
    }
    appendTimestampExtra(out, e.modified);
}

void appendDataDescriptor(std::string& out, const ZipEntryRecord& e) {
    put32(out, kDataDescriptorSignature);
    put32(out, e.crc);
    // A streaming reader knows only the local header, so that decides the width.
    if (e.zip64Local) {
        put64(out, e.compressedSize);
        put64(out, e.uncompressedSize);
    } else {
        put32(out, static_cast<uint32_t>(e.compressedSize));
        put32(out, static_cast<uint32_t>(e.uncompressedSize));
    }
}

void appendCentralRecord(std::string& out, const ZipEntryRecord& e) {
    const bool zip64Sizes = hasZip64Sizes(e);
    const bool zip64Offset = e.localHeaderOffset >= kZipMax32;
    const bool zip64Extra = zip64Sizes || zip64Offset;
    put32(out, kCentralRecordSignature);
    put16(out, kVersion20);  // made by: version 2.0, host 0
    put16(out, zip64Sizes ? kVersion45 : kVersion20);
    put16(out, e.flags);
    put16(out, kMethodDeflate);
    const DosDateTime when = dosDateTime(e.modified);
    put16(out, when.time);
    put16(out, when.date);
    put32(out, e.crc);
    put32(out, zip64Extra ? kZipMax32 : static_cast<uint32_t>(e.compressedSize));
    put32(out, zip64Extra ? kZipMax32 : static_cast<uint32_t>(e.uncompressedSize));
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, (zip64Extra ? 28 : 0) + kTimestampExtraSize);  // extra length
    put16(out, 0);                    // comment length
    put16(out, 0);                    // disk number
    put16(out, 0);                    // internal attributes
    put32(out, 0);                    // external attributes
    // The Zip64 field may hold only values whose classic field is 0xFFFFFFFF;
    // readers flag a field holding more, so the offset goes there too.
    put32(out, zip64Extra ? kZipMax32 : static_cast<uint32_t>(e.localHeaderOffset));
    out += e.name;
    if (zip64Extra) {
        put16(out, kZip64ExtraId);
        put16(out, 24);
        put64(out, e.uncompressedSize);
        put64(out, e.compressedSize);
        put64(out, e.localHeaderOffset);
    }
    appendTimestampExtra(out, e.modified);
}

void appendEndRecords(std::string& out, uint64_t entryCount, uint64_t directoryOffset,
                      uint64_t directorySize) {
    if (entryCount >= kZipMax16 || directorySize >= kZipMax32 || directoryOffset >= kZipMax32) {
        const uint64_t zip64EndOffset = directoryOffset + directorySize;
        put32(out, kZip64EndSignature);
        put64(out, kZip64EndRecordSize - 12);  // size of the rest of the record
        put16(out, kVersion45);                // made by
        put16(out, kVersion45);                // needed
        put32(out, 0);                         // this disk
        put32(out, 0);                         // disk of the directory
        put64(out, entryCount);                // entries on this disk
        put64(out, entryCount);                // entries in all
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, kZip64LocatorSignature);
        put32(out, 0);  // disk of the Zip64 end record
        put64(out, zip64EndOffset);
        put32(out, 1);  // number of disks
        entryCount = kZipMax16;
        directorySize = kZipMax32;
        directoryOffset = kZipMax32;
    }
    put32(out, kEndSignature);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the directory
    put16(out, static_cast<uint16_t>(entryCount));
    put16(out, static_cast<uint16_t>(entryCount));
    put32(out, static_cast<uint32_t>(directorySize));
    put32(out, static_cast<uint32_t>(directoryOffset));
    put16(out, 0);  // comment length
}

}  // namespace quorvel
