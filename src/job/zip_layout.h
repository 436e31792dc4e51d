#pragma once
// The bytes of the zip records we write: local header, data descriptor,
// central directory record and the end records, Zip64 forms included.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr uint32_t kZipMax32 = 0xFFFFFFFF;
inline constexpr uint16_t kZipMax16 = 0xFFFF;
inline constexpr uint16_t kZipFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kZipFlagUtf8 = 0x0800;

struct ZipEntryRecord {
    std::string name;
    uint16_t flags = kZipFlagDataDescriptor;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    // Set for an entry whose sizes may reach 0xFFFFFFFF, as known before its
    // data: a Zip64 field in its local header announces 8-byte descriptor sizes.
    bool zip64Local = false;
    int64_t modified = 0;  // seconds since the epoch
};

// The MS-DOS time and date fields for a moment, in local time as DOS kept it
// (two-second steps, 1980 to 2107; earlier or later moments take the nearest).
struct DosDateTime {
    uint16_t time = 0;
    uint16_t date = 0;
};
[[nodiscard]] DosDateTime dosDateTime(int64_t secondsSinceEpoch);

// True when the name is valid UTF-8 and holds a character that readers
// assuming a legacy code page would show wrongly (below 0x20, above 0x7D, "\").
[[nodiscard]] bool needsUtf8Flag(std::string_view name);
[[nodiscard]] bool hasZip64Sizes(const ZipEntryRecord& e);

// Appends one record to out.
void appendLocalHeader(std::string& out, const ZipEntryRecord& e);
void appendDataDescriptor(std::string& out, const ZipEntryRecord& e);
void appendCentralRecord(std::string& out, const ZipEntryRecord& e);
// The end-of-central-directory record, preceded by the Zip64 end record and
// its locator when a count, size or offset does not fit the classic one.
void appendEndRecords(std::string& out, uint64_t entryCount, uint64_t directoryOffset,
                      uint64_t directorySize);

}  // namespace quorvel
