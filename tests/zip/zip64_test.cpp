/*
 * Checks makeZip at the two points where classic zip fields run out. With 65535 entries the entry
 * count itself fills the classic end record, so a Zip64 end record and locator must follow the
 * directory; with one entry larger than 4 GiB, made as a sparse file, that entry gets Zip64 fields
 * in its local and central headers and a wider data descriptor while its small neighbours stay
 * classic. Each archive is first parsed field by field with readArchive and then passed to the
 * external readers from zip_fixture.h.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "job/zip.h"
#include "zip/zip_fixture.h"
#include "zip/zip_reader.h"

namespace quorvel {
namespace {

using ziptest::Archive;
using ziptest::ScratchFolder;

// All ones in a 32-bit field: the marker saying the real value is in a Zip64 record.
constexpr uint64_t kMax32 = 0xFFFFFFFF;

// 65535 fits in the 16-bit count but equals its all-ones marker, so even this count needs a Zip64
// end record.
TEST(Zip64, SixtyFiveThousandFiveHundredThirtyFiveEntries) {
    ScratchFolder dir;
    ziptest::putFile(dir / "in/tiny.txt", "tiny");
    // The same source is added 65535 times; the names come out unique, the last copy taking its
    // index as a suffix, as the assertions below show.
    const std::vector<std::string> sources(65535, dir / "in/tiny.txt");
    const std::string archive = dir / "many.zip";
    auto r = makeZip(archive, sources);
    ASSERT_TRUE(r) << r.error().message;

    const Archive a = ziptest::readArchive(archive);
    // front() is only evaluated on failure, when problems is non-empty.
    EXPECT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.entries.size(), 65535u);
    EXPECT_EQ(a.entries[0].central.name, "tiny.txt");
    EXPECT_EQ(a.entries[65534].central.name, "tiny_65534.txt");
    for (const auto& e : a.entries) {
        ASSERT_EQ(e.data, "tiny") << e.central.name;
        ASSERT_EQ(e.central.versionNeeded, 20) << e.central.name;
        // Only the file's time (the extended timestamp, 9 bytes): no Zip64 field.
        ASSERT_EQ(e.central.extraLength, 9) << e.central.name;
    }
    ASSERT_TRUE(a.hasZip64End);
    // Every classic end-record field is set to its marker, including the directory's size and
    // offset, though both would fit in 32 bits here.
    EXPECT_EQ(a.end.entriesOnDisk, 0xFFFF);
    EXPECT_EQ(a.end.entries, 0xFFFF);
    EXPECT_EQ(a.end.directorySize, kMax32);
    EXPECT_EQ(a.end.directoryOffset, kMax32);
    // 44 is the record's 56-byte fixed part minus the 12 bytes of its signature and size field.
    EXPECT_EQ(a.zip64.recordSize, 44u);
    // 45 is the version needed for Zip64 records.
    EXPECT_EQ(a.zip64.versionMadeBy, 45);
    EXPECT_EQ(a.zip64.versionNeeded, 45);
    EXPECT_EQ(a.zip64.disk, 0u);
    EXPECT_EQ(a.zip64.directoryDisk, 0u);
    EXPECT_EQ(a.zip64.entriesOnDisk, 65535u);
    EXPECT_EQ(a.zip64.entries, 65535u);
    EXPECT_EQ(a.zip64.locatorDisk, 0u);
    EXPECT_EQ(a.zip64.diskCount, 1u);
    // The locator's offset is where the Zip64 end record starts, which must be right after the
    // central directory.
    EXPECT_EQ(a.zip64.locatorOffset, a.directoryOffset + a.directorySize);
    ziptest::expectReadersAccept(archive);
}

// CRC-32 of n zero bytes without holding n bytes: one 1 MiB zero block's CRC is folded in with
// crc32_combine once per whole block, then the remainder comes from the same block; for bigSize
// that is 4097 blocks and 3 more bytes.
uint32_t crcOfZeros(uint64_t n) {
    const std::vector<unsigned char> block(1 << 20, 0);
    const uLong blockCrc = crc32_z(0, block.data(), block.size());
    uLong crc = 0;
    for (; n >= block.size(); n -= block.size()) crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(block.size()));
    return static_cast<uint32_t>(crc32_z(crc, block.data(), n));
}

TEST(Zip64, EntryOverFourGibibytes) {
    ScratchFolder dir;
    // 4 GiB + 1 MiB + 3 passes 0xFFFFFFFF, and the odd tail leaves crcOfZeros a partial block.
    const uint64_t bigSize = (uint64_t{4} << 30) + (1 << 20) + 3;
    ziptest::putFile(dir / "in/before.txt", "before");
    ziptest::putFile(dir / "in/after.txt", "after");
    {
        std::filesystem::path big = toFsPath(dir / "in/zeros.bin");
        // Creates the file empty so resize_file can extend it with zeros.
        std::ofstream(big).close();
        std::filesystem::resize_file(big, bigSize);  // sparse: costs no disk
    }
    const std::string archive = dir / "big.zip";
    auto r = makeZip(archive, {dir / "in/before.txt", dir / "in/zeros.bin", dir / "in/after.txt"});
    ASSERT_TRUE(r) << r.error().message;

    // The readers below inflate and check the data; here only the records.
    const Archive a = ziptest::readArchive(archive, ziptest::EntryData::Skip);
    EXPECT_TRUE(a.problems.empty()) << a.problems.front();
    ASSERT_EQ(a.entries.size(), 3u);
    // The zeros compress to little, so the directory starts far below 4 GiB and no Zip64 end
    // record is needed.
    EXPECT_FALSE(a.hasZip64End);

    const auto& big = a.entries[1];
    EXPECT_EQ(big.central.name, "zeros.bin");
    // The size is known before writing: the local header says Zip64, with both sizes zero.
    EXPECT_EQ(big.local.versionNeeded, 45);
    // Flag bit 3: the CRC and sizes come after the data in a descriptor, which is why they are
    // zero here.
    EXPECT_EQ(big.local.flags, 0x0008);
    EXPECT_EQ(big.local.crc, 0u);
    EXPECT_EQ(big.local.compressedSize, 0u);
    EXPECT_EQ(big.local.uncompressedSize, 0u);
    // The Zip64 field, then the file's time (the extended timestamp).
    EXPECT_EQ(big.local.extraLength, 29);
    // Zip64 header with id 0x0001 and a 16-byte body: the two zero 8-byte sizes.
    EXPECT_EQ(big.local.extra.substr(0, 20), std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0'));
    // Extended timestamp header with a 5-byte body starting with flags byte 1; 4 + 16 plus 4 + 5
    // makes the 29 bytes.
    EXPECT_EQ(big.local.extra.substr(20, 5), std::string("UT\x05\x00\x01", 5));
    EXPECT_EQ(big.central.versionNeeded, 45);
    // Only the version needed rises to 45; the made-by version stays 20.
    EXPECT_EQ(big.central.versionMadeBy, 20);
    EXPECT_EQ(big.central.compressedSize, kMax32);
    EXPECT_EQ(big.central.uncompressedSize, kMax32);
    // Every value in the Zip64 field has its classic field at 0xFFFFFFFF, the offset too.
    EXPECT_EQ(big.central.localHeaderOffset, kMax32);
    // The big entry starts where the first ends: data offset plus Deflate length plus descriptor
    // length, a small value still marked in the classic field.
    EXPECT_EQ(big.central.localHeaderOffset64, a.entries[0].descriptor.length + a.entries[0].dataOffset +
                                                   a.entries[0].deflateLength);
    // 37 = a 4-byte Zip64 header with a 24-byte body (uncompressed size, compressed size, offset)
    // plus the 9-byte timestamp.
    EXPECT_EQ(big.central.extraLength, 37);
    ASSERT_EQ(big.central.extra.size(), 37u);
    EXPECT_EQ(big.central.extra.substr(0, 4), std::string("\x01\x00\x18\x00", 4));
    EXPECT_EQ(big.central.uncompressedSize64, bigSize);
    EXPECT_EQ(big.central.crc, crcOfZeros(bigSize));
    // 24 bytes: signature, CRC and two 8-byte sizes, because the local header had a Zip64 field.
    EXPECT_EQ(big.descriptor.length, 24u);
    EXPECT_EQ(big.descriptor.crc, big.central.crc);
    EXPECT_EQ(big.descriptor.uncompressedSize, bigSize);
    EXPECT_EQ(big.descriptor.compressedSize, big.deflateLength);

    for (size_t i : {0u, 2u}) {
        const auto& small = a.entries[i];
        EXPECT_EQ(small.local.versionNeeded, 20);
        EXPECT_EQ(small.local.extraLength, 9);
        EXPECT_EQ(small.central.versionNeeded, 20);
        EXPECT_EQ(small.central.extraLength, 9);
        // Classic 16-byte descriptors: signature, CRC and two 4-byte sizes.
        EXPECT_EQ(small.descriptor.length, 16u);
        EXPECT_EQ(small.central.uncompressedSize, i == 0 ? 6u : 5u);
    }
    // The expected sizes and CRCs are computed here, so the 4 GiB file is read only by the
    // external readers.
    ziptest::expectEveryReaderReads(archive, {{"before.txt", 6, ziptest::crcOf("before")},
                                              {"zeros.bin", bigSize, crcOfZeros(bigSize)},
                                              {"after.txt", 5, ziptest::crcOf("after")}});
}

}  // namespace
}  // namespace quorvel
