/*
 * Tests for the zip writer, from its byte-level record builders up to whole archives that external
 * tools must accept. Builder tests call `appendLocalHeader`, `appendDataDescriptor`,
 * `appendCentralRecord` and `appendEndRecords` directly and read fields back at fixed offsets with
 * `fieldAt` or compare against `hexBytes` tables. Archive tests write sources into a
 * `ScratchFolder` and run `makeZip` or `makeZipTuned`, then parse the result with
 * `ziptest::readArchive`, check that every entry's three records agree via `expectConsistent`, and
 * hand the file to unzip, 7z or Python. Failure tests check that a failed run leaves the output
 * folder as it was and never overwrites an existing name. Each test builds its own scratch folder,
 * so tests share no state.
 */
#include <gtest/gtest.h>
#include <sys/time.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "job/zip.h"
#include "job/zip_chunk.h"
#include "job/zip_layout.h"
#include "job/zip_tuning.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "zip/zip_fixture.h"
#include "zip/zip_reader.h"

namespace quorvel {
namespace {

using ziptest::Archive;
using ziptest::ScratchFolder;

// Sets both the access and the modification time, so the archive sees a known modification time;
// the ASSERT only returns from this helper, not from the calling test.
void setModified(const std::string& path, int64_t secondsSinceEpoch) {
    const struct timeval times[2] = {{static_cast<time_t>(secondsSinceEpoch), 0}, {static_cast<time_t>(secondsSinceEpoch), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// Reference compression for the single-chunk case: the bytes the writer must produce when the
// whole file goes through one Deflate stream.
std::string rawDeflateLevel5(const std::string& data) {
    z_stream s{};
    // Window bits of -15 ask zlib for raw Deflate with no zlib header or checksum, which is the
    // form stored in a zip entry.
    deflateInit2(&s, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Sizing the buffer from `deflateBound` plus slack lets one `Z_FINISH` call finish the stream,
    // so no output loop is needed.
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes actually produced.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Names in central directory order, which the tests expect to follow the order of the sources.
std::vector<std::string> entryNames(const Archive& a) {
    std::vector<std::string> names;
    for (const auto& e : a.entries) names.push_back(e.central.name);
    return names;
}

// Every entry's three records agree with each other and with its data.
void expectConsistent(const Archive& a) {
    // gtest streams the message only when the check fails, so `front()` is reached only when
    // `problems` is non-empty.
    EXPECT_TRUE(a.problems.empty()) << a.problems.front();
    for (const auto& e : a.entries) {
        SCOPED_TRACE(e.central.name);
        EXPECT_EQ(e.local.name, e.central.name);
        EXPECT_EQ(e.local.flags, e.central.flags);
        EXPECT_EQ(e.descriptor.crc, e.inflatedCrc);
        EXPECT_EQ(e.central.crc, e.inflatedCrc);
        EXPECT_EQ(e.descriptor.uncompressedSize, e.inflatedSize);
        EXPECT_EQ(e.central.uncompressedSize64, e.inflatedSize);
        EXPECT_EQ(e.descriptor.compressedSize, e.deflateLength);
        EXPECT_EQ(e.central.compressedSize64, e.deflateLength);
    }
}

// Pins every header field for one small file: local header, data, descriptor, central record and
// end record, plus acceptance by external readers.
TEST(ZipLayout, NormalEntryHoldsEveryFieldOfTheTable) {
    ScratchFolder dir;
    const std::string content = ziptest::textBytes(50000, 1);
    ziptest::putFile(dir / "in/clip.mp4", content);
    const int64_t modified = 1614861297;  // 2021-03-04 12:34:57 UTC
    setModified(dir / "in/clip.mp4", modified);
    // The expected DOS fields come from the same conversion the writer uses, so this test checks
    // where they are placed, not how the conversion works.
    const DosDateTime dos = dosDateTime(modified);
    const std::string archive = dir / "out.zip";
    auto r = makeZip(archive, {dir / "in/clip.mp4"});
    ASSERT_TRUE(r) << r.error().message;

    const Archive a = ziptest::readArchive(archive);
    expectConsistent(a);
    ASSERT_EQ(a.entries.size(), 1u);
    const auto& e = a.entries[0];
    const std::string expectedData = rawDeflateLevel5(content);

    EXPECT_EQ(e.local.signature, 0x04034b50u);
    EXPECT_EQ(e.local.versionNeeded, 20);
    // Flag 0x0008 means the CRC and sizes come after the data in a descriptor, which is why the
    // local CRC and sizes below are all zero.
    EXPECT_EQ(e.local.flags, 0x0008);
    EXPECT_EQ(e.local.method, 8);
    EXPECT_EQ(e.local.time, dos.time);
    EXPECT_EQ(e.local.date, dos.date);
    EXPECT_EQ(e.local.crc, 0u);
    EXPECT_EQ(e.local.compressedSize, 0u);
    EXPECT_EQ(e.local.uncompressedSize, 0u);
    EXPECT_EQ(e.local.nameLength, 8);
    // Nine bytes of extra field, the extended timestamp only; no Zip64 field because the file is
    // far below the limit.
    EXPECT_EQ(e.local.extraLength, 9);
    EXPECT_EQ(e.local.name, "clip.mp4");
    // The extended timestamp: id 0x5455, 5 bytes, "modification time present", UTC seconds.
    const std::string timestamp("\x55\x54\x05\x00\x01\xf1\xd3\x40\x60", 9);
    EXPECT_EQ(e.local.extra, timestamp);
    // 30 fixed bytes of local header + 8 name bytes + 9 extra bytes = 47, where the compressed
    // data starts.
    EXPECT_EQ(e.dataOffset, 47u);

    // One chunk: the same bytes as zlib at level 5 in one go.
    EXPECT_EQ(e.data, content);
    // Compares raw bytes straight from the file, because `e.data` is already inflated and cannot
    // show whether the compressed form matches zlib's.
    EXPECT_EQ(ziptest::slurp(archive).substr(e.dataOffset, expectedData.size()), expectedData);
    EXPECT_EQ(e.deflateLength, expectedData.size());

    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    EXPECT_EQ(e.descriptor.signature, 0x08074b50u);
    EXPECT_EQ(e.descriptor.crc, crc);
    EXPECT_EQ(e.descriptor.compressedSize, expectedData.size());
    EXPECT_EQ(e.descriptor.uncompressedSize, content.size());
    EXPECT_EQ(e.descriptor.length, 16u);

    const auto& c = e.central;
    EXPECT_EQ(c.signature, 0x02014b50u);
    EXPECT_EQ(c.versionMadeBy, 20);
    EXPECT_EQ(c.versionNeeded, 20);
    EXPECT_EQ(c.flags, 0x0008);
    EXPECT_EQ(c.method, 8);
    EXPECT_EQ(c.time, dos.time);
    EXPECT_EQ(c.date, dos.date);
    EXPECT_EQ(c.crc, crc);
    EXPECT_EQ(c.compressedSize, expectedData.size());
    EXPECT_EQ(c.uncompressedSize, content.size());
    EXPECT_EQ(c.nameLength, 8);
    EXPECT_EQ(c.extraLength, 9);
    EXPECT_EQ(c.extra, timestamp);
    EXPECT_EQ(c.commentLength, 0);
    EXPECT_EQ(c.diskStart, 0);
    EXPECT_EQ(c.internalAttributes, 0);
    EXPECT_EQ(c.externalAttributes, 0u);
    EXPECT_EQ(c.localHeaderOffset, 0u);
    EXPECT_EQ(c.name, "clip.mp4");

    EXPECT_FALSE(a.hasZip64End);
    EXPECT_EQ(a.end.disk, 0);
    EXPECT_EQ(a.end.directoryDisk, 0);
    EXPECT_EQ(a.end.entriesOnDisk, 1);
    EXPECT_EQ(a.end.entries, 1);
    // 46 fixed bytes of central record + 8 name bytes + 9 extra bytes = 63.
    EXPECT_EQ(a.end.directorySize, 46u + 8u + 9u);
    // The directory starts after the 47-byte local header, the compressed data and the 16-byte
    // descriptor.
    EXPECT_EQ(a.end.directoryOffset, 47u + expectedData.size() + 16u);
    EXPECT_EQ(a.end.commentLength, 0);
    ziptest::expectReadersAccept(archive);
}

// With no sources the archive is only the 22-byte end-of-directory record with every count and
// offset set to zero.
TEST(ZipLayout, EmptyListGivesTheEndRecordAlone) {
    ScratchFolder dir;
    auto r = makeZip(dir / "empty.zip", {});
    ASSERT_TRUE(r) << r.error().message;
    const std::string expected("PK\x05\x06" + std::string(18, '\0'));
    EXPECT_EQ(ziptest::slurp(dir / "empty.zip"), expected);
    // unzip only warns about an empty archive (exit 1); a broken one is an error (9).
    const auto unzip = ziptest::runTool("unzip", {"-tq", dir / "empty.zip"});
    EXPECT_EQ(unzip.exitCode, 1) << unzip.output;
    EXPECT_NE(unzip.output.find("zipfile is empty"), std::string::npos) << unzip.output;
    const auto sevenZip = ziptest::runTool("7z", {"t", dir / "empty.zip"});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
}

// Checks the rule that decides bit 0x0800 (UTF-8 names): plain printable ASCII up to 0x7D stays
// unflagged; anything else is flagged only when the whole name is valid UTF-8.
TEST(ZipLayout, Utf8FlagOnlyForNamesThatNeedIt) {
    struct Case {
        std::string name;
        bool flag;
    };
    const std::vector<Case> cases = {
        {"Clip 1 (final) - v2.mp4", false},
        {"a{b}c_[x].mp4", false},        // 0x7B-0x7D are still plain
        {"vid\xC3\xA9o.mp4", true},       // non-ASCII
        {"a~b.mp4", true},                // 0x7E
        {"a\\b.mp4", true},               // backslash
        {"a\x7F.mp4", true},
        {"tab\there.mp4", true},          // below 0x20
        {"\xE2\x82\xAC.mp4", true},       // three-byte sequence
        {"\xF0\x9F\x8E\xAC.mp4", true},   // four-byte sequence
        {"bad\xFF.mp4", false},           // not UTF-8 at all
        {"lat\xE9n.mp4", false},          // Latin-1, not UTF-8
        {"over\xC0\xAF.mp4", false},      // overlong "/"
        {"surr\xED\xA0\x80.mp4", false},  // a surrogate
        {"cut\xE2\x82", false},           // sequence cut short
        {"", false},
    };
    // First the predicate alone, across every kind of byte sequence in the table.
    for (const auto& c : cases) EXPECT_EQ(needsUtf8Flag(c.name), c.flag) << c.name;

    // Through the whole writer, with names as they come from the disk.
    ScratchFolder dir;
    // Each file's content is its own name, so the data check below also shows which source each
    // entry came from.
    const std::vector<Case> onDisk = {{"plain-1 (2).mp4", false}, {"vid\xC3\xA9o.mp4", true},
                                      {"a~b.mp4", true}, {"bad\xFF.mp4", false}};
    std::vector<std::string> sources;
    for (const auto& c : onDisk) {
        sources.push_back(dir / ("in/" + c.name));
        ziptest::putFile(sources.back(), c.name);
    }
    auto r = makeZip(dir / "names.zip", sources);
    ASSERT_TRUE(r) << r.error().message;
    const Archive a = ziptest::readArchive(dir / "names.zip");
    expectConsistent(a);
    ASSERT_EQ(a.entries.size(), onDisk.size());
    for (size_t i = 0; i < onDisk.size(); ++i) {
        EXPECT_EQ(a.entries[i].central.name, onDisk[i].name);
        // 0x0808 is the descriptor flag 0x0008 with the UTF-8 bit 0x0800 added; invalid UTF-8 such
        // as `bad\xFF.mp4` keeps 0x0008 alone.
        EXPECT_EQ(a.entries[i].central.flags, onDisk[i].flag ? 0x0808 : 0x0008) << onDisk[i].name;
        EXPECT_EQ(a.entries[i].data, onDisk[i].name);
    }
    ziptest::expectReadersAccept(dir / "names.zip");
}

// Each source's basename becomes the entry name; on a collision, compared without case, `_N` goes
// before the last extension (`my.clip.mp4` → `my.clip_1.mp4`), or at the end when there is no
// extension.
TEST(ZipLayout, RepeatedBaseNamesAreNumbered) {
    struct Case {
        std::vector<std::string> sources;  // relative to the scratch folder
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {{"a/clip.mp4", "b/clip.mp4", "c/clip.mp4"}, {"clip.mp4", "clip_1.mp4", "clip_2.mp4"}},
        {{"a/clip.mp4", "a/clip.mp4"}, {"clip.mp4", "clip_1.mp4"}},
        {{"a/README", "b/README", "c/README"}, {"README", "README_1", "README_2"}},
        {{"a/.mp4", "b/.mp4"}, {".mp4", "_1.mp4"}},
        {{"a/my.clip.mp4", "b/my.clip.mp4"}, {"my.clip.mp4", "my.clip_1.mp4"}},
        // Names differing only in case collide where archives are mostly extracted.
        {{"a/Clip.mp4", "a/clip.mp4", "b/CLIP.MP4"}, {"Clip.mp4", "clip_1.mp4", "CLIP_2.MP4"}},
        {{"a/Vid\u00e9o.mp4", "b/VID\u00c9O.mp4", "c/\u0432\u0438\u0434\u0435\u043e.mp4", "d/\u0412\u0418\u0414\u0415\u041e.mp4"},
         {"Vid\u00e9o.mp4", "VID\u00c9O_1.mp4", "\u0432\u0438\u0434\u0435\u043e.mp4", "\u0412\u0418\u0414\u0415\u041e_1.mp4"}},
        // A made name already given counts on; a given name already made gets a number of its own.
        {{"a/clip_1.mp4", "a/clip.mp4", "b/clip.mp4"}, {"clip_1.mp4", "clip.mp4", "clip_2.mp4"}},
        {{"a/clip.mp4", "b/clip.mp4", "a/CLIP_1.mp4", "c/clip.mp4"}, {"clip.mp4", "clip_1.mp4", "CLIP_1_1.mp4", "clip_2.mp4"}},
        {{"a/x.mp4", "b/y.mp4", "b/x.mp4", "c/x.mp4", "a/y.mp4"}, {"x.mp4", "y.mp4", "x_1.mp4", "x_2.mp4", "y_1.mp4"}},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        // A fresh folder per case, so no case sees files left by an earlier one.
        ScratchFolder dir;
        std::vector<std::string> sources;
        for (const auto& s : c.sources) {
            sources.push_back(dir / s);
            ziptest::putFile(sources.back(), s);
        }
        const std::string archive = dir / "names.zip";
        auto r = makeZip(archive, sources);
        ASSERT_TRUE(r) << r.error().message;
        const Archive a = ziptest::readArchive(archive);
        expectConsistent(a);
        // Each file's content is its relative source path, so the data check below proves that
        // entry i came from source i even when names were renumbered.
        EXPECT_EQ(entryNames(a), c.names) << "case " << k;
        for (size_t i = 0; i < a.entries.size() && i < c.sources.size(); ++i) {
            EXPECT_EQ(a.entries[i].data, c.sources[i]) << "case " << k;
        }
        ziptest::expectReadersAccept(archive);
    }
}

// Reads a central record or the end records back from the bytes we build.
uint64_t fieldAt(const std::string& bytes, size_t at, size_t n) {
    uint64_t v = 0;
    // Little-endian read of n bytes: bytes 0x34 0x12 at `at` give 0x1234.
    for (size_t i = n; i > 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return v;
}

// Builds central records directly to find where Zip64 starts: a value equal to 0xFFFFFFFF already
// needs it, because that value in a 4-byte field means "see the Zip64 field".
TEST(ZipLayout, Zip64FieldsAppearExactlyAtTheLimits) {
    struct Case {
        uint64_t compressed, uncompressed, offset;
        bool extra;
        uint16_t versionNeeded;
    };
    // Per the table, once any of the three values needs Zip64, all three go in the Zip64 field and
    // every 4-byte field is 0xFFFFFFFF; the version needed rises to 45 only when a size needs it,
    // and stays 20 when only the offset does.
    const uint64_t max = 0xFFFFFFFF;
    const std::vector<Case> cases = {
        {max - 1, max - 1, max - 1, false, 20},
        {max - 1, max, 0, true, 45},
        {max, 5, 1234, true, 45},
        {1, 2, max, true, 20},
        {1, 2, max + 7, true, 20},
        {max + 1, max + 2, max + 3, true, 45},
    };
    for (const auto& c : cases) {
        ZipEntryRecord e;
        e.name = "big.mp4";
        e.crc = 0x12345678;
        e.compressedSize = c.compressed;
        e.uncompressedSize = c.uncompressed;
        e.localHeaderOffset = c.offset;
        std::string central;
        appendCentralRecord(central, e);
        SCOPED_TRACE(std::to_string(c.compressed) + " " + std::to_string(c.uncompressed) + " " + std::to_string(c.offset));
        EXPECT_EQ(fieldAt(central, 4, 2), 20u);
        EXPECT_EQ(fieldAt(central, 6, 2), c.versionNeeded);
        EXPECT_EQ(fieldAt(central, 16, 4), 0x12345678u);
        // Offsets 20, 24 and 42 of the central record hold the compressed size, the uncompressed
        // size and the local header offset; offset 30 holds the extra field length.
        EXPECT_EQ(fieldAt(central, 20, 4), c.extra ? max : c.compressed);
        EXPECT_EQ(fieldAt(central, 24, 4), c.extra ? max : c.uncompressed);
        EXPECT_EQ(fieldAt(central, 30, 2), (c.extra ? 28u : 0u) + 9u);
        EXPECT_EQ(fieldAt(central, 42, 4), c.extra ? max : c.offset);
        // 46 fixed bytes + the 7 bytes of `big.mp4` + a 28-byte Zip64 field (4-byte header, three
        // 8-byte values) when present + the 9-byte timestamp.
        ASSERT_EQ(central.size(), 46u + 7u + (c.extra ? 28u : 0u) + 9u);
        if (c.extra) {
            // The Zip64 field starts right after the name at 46 + 7 = 53: id 1, data length 24,
            // then the uncompressed size, the compressed size and the offset, in that order.
            EXPECT_EQ(fieldAt(central, 53, 2), 1u);
            EXPECT_EQ(fieldAt(central, 55, 2), 24u);
            EXPECT_EQ(fieldAt(central, 57, 8), c.uncompressed);
            EXPECT_EQ(fieldAt(central, 65, 8), c.compressed);
            EXPECT_EQ(fieldAt(central, 73, 8), c.offset);
        }
        // The directory goes by the sizes alone, whatever the local header announced.
        e.zip64Local = true;
        std::string afterAnnouncing;
        appendCentralRecord(afterAnnouncing, e);
        EXPECT_EQ(afterAnnouncing, central);
    }
}

// Hex digits in pairs, spaces between them ignored.
std::string hexBytes(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        // Each pair is read as base 16: "0100" gives the two bytes 0x01 and 0x00.
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

// Compares the local header and descriptor byte for byte: `zip64Local` alone decides both the
// Zip64 field in the header and whether the descriptor's sizes are 8 bytes, whatever the final
// sizes turn out to be.
TEST(ZipLayout, LocalHeaderAndDescriptorSayZip64ForAnEntryAnnouncedBig) {
    struct Case {
        const char* label;
        bool zip64Local;
        uint64_t compressed, uncompressed;
        std::string local, descriptor;
    };
    // No date known: 1980-01-01, the first a DOS date holds; the extended timestamp says 0.
    const std::string timestamp = hexBytes("5554 0500 01 00000000");
    const std::string plainLocal =
        hexBytes("504b0304 1400 0800 0800 0000 2100 00000000 00000000 00000000 0500 0900") + "a.mp4" + timestamp;
    // Version 45 and a Zip64 field of two zero sizes: the sizes follow in the descriptor.
    const std::string zip64Local = hexBytes("504b0304 2d00 0800 0800 0000 2100 00000000 00000000 00000000 0500 1d00") +
                                   "a.mp4" + hexBytes("0100 1000 0000000000000000 0000000000000000") + timestamp;
    // Each case builds the local header before the CRC and sizes are set, as the writer must do
    // before it has the data, then builds the descriptor after they are set.
    const std::vector<Case> cases = {
        {"ordinary", false, 0x10, 0x20, plainLocal, hexBytes("504b0708 78563412 10000000 20000000")},
        {"just under the limit", false, 0xFFFFFFFE, 0xFFFFFFFE, plainLocal, hexBytes("504b0708 78563412 feffffff feffffff")},
        {"over 4 GiB", true, 0x100000002, 0x100000001, zip64Local,
         hexBytes("504b0708 78563412 0200000001000000 0100000001000000")},
        // Announced from a size the data then fell short of: still 8-byte sizes.
        {"announced, then small", true, 0x10, 0x20, zip64Local,
         hexBytes("504b0708 78563412 1000000000000000 2000000000000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZipEntryRecord e;
        e.name = "a.mp4";
        e.zip64Local = c.zip64Local;
        std::string local;
        appendLocalHeader(local, e);
        EXPECT_EQ(local, c.local);
        e.crc = 0x12345678;
        e.compressedSize = c.compressed;
        e.uncompressedSize = c.uncompressed;
        std::string descriptor;
        appendDataDescriptor(descriptor, e);
        EXPECT_EQ(descriptor, c.descriptor);
    }
}

// Builds only the end records: the Zip64 end record and locator appear when the entry count
// reaches 65535 or the directory offset or size reaches 0xFFFFFFFF.
TEST(ZipLayout, Zip64EndRecordsAppearExactlyAtTheLimits) {
    struct Case {
        uint64_t entries, offset, size;
        bool zip64;
    };
    const std::vector<Case> cases = {
        {65534, 0xFFFFFFFE, 0xFFFFFFFE - 1, false},
        {65535, 100, 200, true},
        {3, 0xFFFFFFFF, 200, true},
        {3, 100, 0xFFFFFFFF, true},
        {70000, 0x100000000ull, 0x100000000ull, true},
    };
    for (const auto& c : cases) {
        std::string out;
        appendEndRecords(out, c.entries, c.offset, c.size);
        SCOPED_TRACE(std::to_string(c.entries) + " " + std::to_string(c.offset) + " " + std::to_string(c.size));
        // 56-byte Zip64 end record + 20-byte locator + 22-byte classic record; without Zip64 only
        // the 22 bytes.
        ASSERT_EQ(out.size(), c.zip64 ? 22u + 56u + 20u : 22u);
        // The classic record always comes last, so it is read from the final 22 bytes in both
        // layouts.
        const std::string classic = out.substr(out.size() - 22);
        EXPECT_EQ(fieldAt(classic, 0, 4), 0x06054b50u);
        EXPECT_EQ(fieldAt(classic, 8, 2), c.zip64 ? 0xFFFFu : c.entries);
        EXPECT_EQ(fieldAt(classic, 10, 2), c.zip64 ? 0xFFFFu : c.entries);
        EXPECT_EQ(fieldAt(classic, 12, 4), c.zip64 ? 0xFFFFFFFFu : c.size);
        EXPECT_EQ(fieldAt(classic, 16, 4), c.zip64 ? 0xFFFFFFFFu : c.offset);
        if (!c.zip64) continue;
        EXPECT_EQ(fieldAt(out, 0, 4), 0x06064b50u);
        // The record's stated size leaves out its own 12-byte signature and size field: 56 − 12 =
        // 44.
        EXPECT_EQ(fieldAt(out, 4, 8), 44u);
        EXPECT_EQ(fieldAt(out, 12, 2), 45u);
        EXPECT_EQ(fieldAt(out, 14, 2), 45u);
        EXPECT_EQ(fieldAt(out, 16, 8), 0u);
        EXPECT_EQ(fieldAt(out, 24, 8), c.entries);
        EXPECT_EQ(fieldAt(out, 32, 8), c.entries);
        EXPECT_EQ(fieldAt(out, 40, 8), c.size);
        EXPECT_EQ(fieldAt(out, 48, 8), c.offset);
        EXPECT_EQ(fieldAt(out, 56, 4), 0x07064b50u);
        EXPECT_EQ(fieldAt(out, 60, 4), 0u);
        // The locator points to the Zip64 end record, which directly follows the directory, so its
        // offset is the directory offset plus the directory size.
        EXPECT_EQ(fieldAt(out, 64, 8), c.offset + c.size);
        EXPECT_EQ(fieldAt(out, 72, 4), 1u);
    }
}

struct Source {
    std::string path;
    std::string content;
};

// Files that meet every seam of the chunking: empty, one byte, the Deflate
// window and the chunk size each side, several chunks, and a file whose
// stretches alternate between incompressible and compressible.
std::vector<Source> seamFiles(const ScratchFolder& dir, size_t chunk) {
    // Each file is written to disk as it is added, and the list keeps its content for later
    // comparison.
    std::vector<Source> files;
    auto add = [&](const std::string& name, std::string content) {
        files.push_back({dir / ("in/" + name), std::move(content)});
        ziptest::putFile(files.back().path, files.back().content);
    };
    add("empty.bin", "");
    add("one.bin", "x");
    for (size_t n : {32767u, 32768u, 32769u}) add("window" + std::to_string(n) + ".txt", ziptest::textBytes(n, 7));
    // Sizes one below, at and one above the chunk size, so the last chunk is one byte long, a full
    // chunk or missing.
    for (size_t n : {chunk - 1, chunk, chunk + 1}) add("chunk" + std::to_string(n) + ".txt", ziptest::textBytes(n, 8));
    add("random.bin", ziptest::randomBytes(3 * chunk + 5, 9));
    // Four rounds of random then text stretches, each longer than one chunk by a different
    // fraction (with 128 KiB chunks, 174762 and 157286 bytes), so the switch between the two kinds
    // moves around within chunks.
    std::string mixed;
    for (int i = 0; i < 4; ++i) {
        mixed += ziptest::randomBytes(chunk + chunk / 3, 10 + i);
        mixed += ziptest::textBytes(chunk + chunk / 5, 20 + i);
    }
    add("mixed.bin", std::move(mixed));
    return files;
}

// unzip and 7z write each file under its basename, which is also its entry name here because the
// seam file names are all different.
void expectExtractedEqual(const std::string& folder, const std::vector<Source>& files) {
    for (const auto& f : files) {
        EXPECT_EQ(ziptest::slurp(joinPath(folder, baseName(f.path))), f.content) << folder << " " << f.path;
    }
}

struct TuningCase {
    const char* label;
    ZipTuning tuning;
};

// The same seam files go through every tuning: thread counts, a single stream (threads 0), chunk
// sizes below the 32 KiB window, and forced store or deflate policies; the parser, unzip and 7z
// must each give back every source byte for byte.
TEST(ZipRoundTrip, EveryPathDecompressesToTheSourcesInEveryReader) {
    const size_t small = 128 * 1024;
    const std::vector<TuningCase> cases = {
        {"default", ZipTuning{}},
        {"three threads, small chunks", ZipTuning{3, small, ChunkPolicy::Probe}},
        {"one thread, small chunks", ZipTuning{1, small, ChunkPolicy::Probe}},
        {"stored chunks", ZipTuning{2, small, ChunkPolicy::StoreAll}},
        {"deflated chunks", ZipTuning{2, small, ChunkPolicy::DeflateAll}},
        {"chunks below the window", ZipTuning{2, 10000, ChunkPolicy::DeflateAll}},
        {"single stream", ZipTuning{0, small, ChunkPolicy::Probe}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchFolder dir;
        // Seam sizes follow each case's chunk size, so every tuning meets its own chunk seams.
        const auto files = seamFiles(dir, c.tuning.chunkSize);
        std::vector<std::string> sources;
        for (const auto& f : files) sources.push_back(f.path);
        const std::string archive = dir / "all.zip";
        auto r = makeZipTuned(archive, sources, c.tuning);
        ASSERT_TRUE(r) << r.error().message;

        const Archive a = ziptest::readArchive(archive);
        expectConsistent(a);
        ASSERT_EQ(a.entries.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(a.entries[i].data, files[i].content) << files[i].path;
        }
        ziptest::expectReadersAccept(archive);
        // Extracting into separate folders keeps unzip's and 7z's output apart for the two
        // comparisons.
        const auto unzip = ziptest::runTool("unzip", {"-q", archive, "-d", dir / "unzip"});
        ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
        expectExtractedEqual(dir / "unzip", files);
        const auto sevenZip = ziptest::runTool("7z", {"x", "-y", "-o" + (dir / "7z"), archive});
        ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
        expectExtractedEqual(dir / "7z", files);
    }
}

// Only the probe: a level-1 deflater judges a chunk, and only data that stays random throughout
// counts as incompressible; 20000 random bytes are too short to be judged and return false.
TEST(ZipDeflate, ProbeTellsIncompressibleChunksFromCompressibleOnes) {
    ZDeflater probe;
    ASSERT_TRUE(initDeflater(probe, 1));
    struct Case {
        const char* label;
        std::string data;
        bool incompressible;
    };
    const size_t mib = 1024 * 1024;
    std::string randomThenText = ziptest::randomBytes(mib / 2, 3) + ziptest::textBytes(mib / 2, 3);
    const std::vector<Case> cases = {
        {"random", ziptest::randomBytes(mib, 1), true},
        {"text", ziptest::textBytes(mib, 1), false},
        {"zeros", std::string(mib, '\0'), false},
        {"random then text", randomThenText, false},
        {"short random", ziptest::randomBytes(20000, 2), false},  // too short to be worth probing
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.data.data());
        EXPECT_EQ(looksIncompressible(probe, bytes, c.data.size()), c.incompressible) << c.label;
    }
}

// Writes with the given tuning and returns the size of the file at `archive`.
size_t archiveSize(const std::string& archive, const std::vector<std::string>& sources, const ZipTuning& t) {
    auto r = makeZipTuned(archive, sources, t);
    EXPECT_TRUE(r) << r.error().message;
    return ziptest::slurp(archive).size();
}

// Priming each chunk with the window before it keeps the ratio of one stream;
// storing incompressible chunks costs no more than Deflate's own stored blocks.
TEST(ZipDeflate, ChunkedArchivesStayAsSmallAsOneStream) {
    ScratchFolder dir;
    const size_t chunk = 128 * 1024;
    ziptest::putFile(dir / "text.log", ziptest::textBytes(24 * chunk, 5));
    ziptest::putFile(dir / "random.bin", ziptest::randomBytes(24 * chunk, 6));
    for (const char* name : {"text.log", "random.bin"}) {
        const std::vector<std::string> sources = {dir / name};
        // Threads 0 gives the single-stream reference; the chunked run uses the same chunk size
        // with two threads.
        const double single = static_cast<double>(archiveSize(dir / "single.zip", sources, {0, chunk, ChunkPolicy::Probe}));
        const double chunked = static_cast<double>(archiveSize(dir / "chunked.zip", sources, {2, chunk, ChunkPolicy::Probe}));
        // Chunking may cost at most 0.2% over the single stream, for both compressible and random
        // input.
        EXPECT_LT(chunked, single * 1.002) << name;
        ziptest::expectReadersAccept(dir / "chunked.zip");
    }
}

// Whether an entry announces Zip64 rests on this bound: output past it would
// fail a source that never grew.
TEST(ZipDeflate, OutputStaysWithinTheBoundAtEveryChunkSize) {
    ScratchFolder dir;
    // One MiB plus 7 random bytes, so the last chunk is short at every chunk size below.
    const std::string random = ziptest::randomBytes((1 << 20) + 7, 11);
    ziptest::putFile(dir / "in/random.bin", random);
    const std::vector<TuningCase> cases = {
        {"deflated 1000-byte chunks", ZipTuning{2, 1000, ChunkPolicy::DeflateAll}},
        {"deflated 10000-byte chunks", ZipTuning{2, 10000, ChunkPolicy::DeflateAll}},
        {"stored 10000-byte chunks", ZipTuning{2, 10000, ChunkPolicy::StoreAll}},
        {"probed 128 KiB chunks", ZipTuning{2, 128 * 1024, ChunkPolicy::Probe}},
        {"single stream", ZipTuning{0, 10000, ChunkPolicy::Probe}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = makeZipTuned(dir / "out.zip", {dir / "in/random.bin"}, c.tuning);
        ASSERT_TRUE(r) << r.error().message;
        const Archive a = ziptest::readArchive(r->path, ziptest::EntryData::Check);
        (void)removeFile(r->path);
        expectConsistent(a);
        ASSERT_EQ(a.entries.size(), 1u);
        // Random data grows when compressed, so this is near the worst case the bound must cover.
        EXPECT_GT(a.entries[0].deflateLength, random.size());
        EXPECT_LE(a.entries[0].deflateLength, deflatedSizeBound(random.size(), c.tuning.chunkSize));
    }
}

// The largest size whose bound stays under the limit: one byte more and the
// entry must announce Zip64 before its data.
uint64_t largestPlainSize(uint64_t limit, size_t chunkSize) {
    // Walks down from the limit one byte at a time until the bound for that size drops below the
    // limit.
    uint64_t size = limit;
    while (deflatedSizeBound(size, chunkSize) >= limit) --size;
    return size;
}

// A limit lowered to 64 KiB reaches, with small files, the entries that may
// pass 4 GiB: those announce Zip64 in their local header and their descriptor
// has 8-byte sizes; the directory, going by the real sizes, is as ever.
TEST(ZipLimit, EntriesThatMayReachTheLimitAnnounceZip64ToEveryReader) {
    // Each case lowers `zip64Limit` to 64 KiB, so that small files reach the limit that decides
    // Zip64 announcement.
    const uint64_t limit = 64 * 1024;
    const std::vector<TuningCase> cases = {
        {"default", ZipTuning{}},
        {"deflated small chunks", ZipTuning{2, 10000, ChunkPolicy::DeflateAll}},
        {"single stream", ZipTuning{0, 10000, ChunkPolicy::Probe}},
    };
    for (TuningCase c : cases) {
        SCOPED_TRACE(c.label);
        c.tuning.zip64Limit = limit;
        // The boundary depends on the chunk size, because `deflatedSizeBound` takes it as an
        // argument.
        const uint64_t plain = largestPlainSize(limit, c.tuning.chunkSize);
        ASSERT_LT(plain, limit);
        struct Input {
            std::string name;
            std::string content;
            bool zip64;
        };
        // `plain` and `plain + 1` sit on either side of the boundary; the text file announces
        // Zip64 from its size before its data is known, even though it then compresses far below
        // the limit.
        const std::vector<Input> inputs = {
            {"empty.bin", "", false},
            {"text.log", ziptest::textBytes(limit + 5000, 1), true},  // compresses far below it, but only afterwards
            {"plain.bin", ziptest::randomBytes(plain, 2), false},
            {"edge.bin", ziptest::randomBytes(plain + 1, 3), true},
            {"over.bin", ziptest::randomBytes(limit + 1, 4), true},
        };
        ScratchFolder dir;
        std::vector<std::string> sources;
        std::vector<ziptest::EntrySum> expected;
        for (const auto& in : inputs) {
            sources.push_back(dir / ("in/" + in.name));
            ziptest::putFile(sources.back(), in.content);
            expected.push_back({in.name, in.content.size(), ziptest::crcOf(in.content)});
        }
        const std::string archive = dir / "out.zip";
        auto r = makeZipTuned(archive, sources, c.tuning);
        ASSERT_TRUE(r) << r.error().message;

        const Archive a = ziptest::readArchive(archive);
        expectConsistent(a);
        ASSERT_EQ(a.entries.size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            const auto& e = a.entries[i];
            SCOPED_TRACE(inputs[i].name);
            EXPECT_EQ(e.data, inputs[i].content);
            // The announcement shows in three places: the Zip64 field, version 45 and a local
            // extra of 20 + 9 bytes (4-byte header + two 8-byte sizes, plus the timestamp), and a
            // 24-byte descriptor instead of 16.
            EXPECT_EQ(e.local.hasZip64Field, inputs[i].zip64);
            EXPECT_EQ(e.local.versionNeeded, inputs[i].zip64 ? 45 : 20);
            EXPECT_EQ(e.local.extraLength, (inputs[i].zip64 ? 20 : 0) + 9);
            EXPECT_EQ(e.descriptor.length, inputs[i].zip64 ? 24u : 16u);
            // The central record compares the real sizes with 0xFFFFFFFF, not with the lowered
            // limit, so no entry here needs Zip64 in the directory.
            EXPECT_EQ(e.central.versionNeeded, 20);
            EXPECT_EQ(e.central.extraLength, 9);
        }
        ziptest::expectEveryReaderReads(archive, expected);
    }
}

// A named pipe stands for a file that grows once opened: its size says 0.
struct GrowingSource {
    std::string path;
    std::atomic<bool> opened{false};
    std::thread feeder;
    // Creates the FIFO and starts a thread that feeds it; the content reaches the writer only
    // after it opens the path.
    GrowingSource(std::string at, std::string content) : path(std::move(at)) {
        const auto made = ziptest::runTool("mkfifo", {path});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        // `content` is moved into the lambda, so the thread owns its own copy while the
        // constructor returns.
        feeder = std::thread([this, content = std::move(content)] {
            std::ofstream out(toFsPath(path), std::ios::binary);  // waits for the reader
            // Set once the ofstream constructor returns, which happens only after a reader has
            // opened the other end.
            opened = true;
            out << content;
        });
    }
    GrowingSource(const GrowingSource&) = delete;
    GrowingSource& operator=(const GrowingSource&) = delete;
    ~GrowingSource() {
        // Opening the other end lets the feeder go when makeZip never opened it.
        if (!opened) std::ifstream(toFsPath(path), std::ios::binary);
        // Joining waits for the whole content to be written or for the write to fail once the
        // reader has gone.
        feeder.join();
    }
};

// A source that reports size 0 when checked and then delivers more than the limit must fail the
// whole archive; one that stays below the limit still gives a plain entry.
TEST(ZipLimit, SourceGrowingPastTheLimitFailsTheArchive) {
    const uint64_t limit = 10000;
    struct Case {
        const char* label;
        ZipTuning tuning;
        size_t grownSize;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"stays under, chunked", ZipTuning{2, 4096, ChunkPolicy::Probe, limit}, limit - 1000, false},
        {"passes it, chunked", ZipTuning{2, 4096, ChunkPolicy::Probe, limit}, limit + 1, true},
        {"passes it, single stream", ZipTuning{0, 4096, ChunkPolicy::Probe, limit}, 3 * limit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchFolder dir;
        ziptest::putFile(dir / "in/a.mp4", "first");
        ziptest::putFile(dir / "out/videos.zip", "older archive");
        const std::string content = ziptest::randomBytes(c.grownSize, 5);
        // Starts as an error so that a failure to assign is visible; the block below sets it.
        Result<WrittenZip> r = Error{"not run"};
        {
            // The block ends the FIFO's lifetime, and with it the join on the feeder, before the
            // checks.
            GrowingSource growing(dir / "in/growing.mp4", content);
            r = makeZipTuned(dir / "out/videos.zip", {dir / "in/a.mp4", growing.path}, c.tuning);
        }
        // In every case the older archive keeps its bytes: success writes a new numbered file, and
        // failure must not touch anything.
        EXPECT_EQ(ziptest::slurp(dir / "out/videos.zip"), "older archive");
        if (c.fails) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "zip entry growing.mp4 grew past 4 GiB while it was being written");
            EXPECT_EQ(ziptest::listFolder(dir / "out"), std::vector<std::string>{"videos.zip"});
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        // `videos.zip` exists, so the new archive gets the first free numbered name.
        EXPECT_EQ(r->path, dir / "out/videos (2).zip");
        const Archive a = ziptest::readArchive(r->path);
        expectConsistent(a);
        ASSERT_EQ(a.entries.size(), 2u);
        EXPECT_EQ(a.entries[1].data, content);
        // The FIFO reported size 0, so the entry was not announced as Zip64 and its 9000 bytes
        // stay within the plain layout.
        EXPECT_FALSE(a.entries[1].local.hasZip64Field);
        ziptest::expectReadersAccept(r->path);
    }
}

TEST(ZipFailures, MissingSourceStopsTheWorkAndKeepsTheOlderArchive) {
    // Runs once with no archive at the target and once with an older one there, which must
    // survive.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "older archive" : "no archive");
        ScratchFolder dir;
        ziptest::putFile(dir / "in/a.mp4", "first");
        ziptest::putFile(dir / "out/keep.txt", "k");
        if (older) ziptest::putFile(dir / "out/videos.zip", "older archive");
        const std::string missing = dir / "in/missing.mp4";
        auto r = makeZip(dir / "out/videos.zip", {dir / "in/a.mp4", missing, dir / "in/also-missing.mp4"});
        ASSERT_FALSE(r);
        // Work stops at the first source that cannot be opened; the second missing source is never
        // named.
        EXPECT_EQ(r.error().message, "open " + missing + ": No such file or directory");
        const std::vector<std::string> expected =
            older ? std::vector<std::string>{"keep.txt", "videos.zip"} : std::vector<std::string>{"keep.txt"};
        // Only files that were there before remain: no partial archive and no temporary file.
        EXPECT_EQ(ziptest::listFolder(dir / "out"), expected);
        if (older) { EXPECT_EQ(ziptest::slurp(dir / "out/videos.zip"), "older archive"); }
    }
}

// Each taken name is skipped, a directory as much as a file, until a free numbered name is found.
TEST(ZipFailures, NothingThereIsEverReplaced) {
    ScratchFolder dir;
    ziptest::putFile(dir / "in/a.mp4", "new");
    ziptest::putFile(dir / "videos.zip", "first");
    ziptest::putFile(dir / "videos (2).zip", "second");
    // A directory named like the next candidate must be skipped like a file.
    ASSERT_TRUE(createDirectories(dir / "videos (3).zip"));
    std::string named;
    ZipHooks hooks;
    // `named` reports the path the archive was finally given, which must equal the one in the
    // result.
    hooks.named = [&](const std::string& path) { named = path; };
    auto r = makeZip(dir / "videos.zip", {dir / "in/a.mp4"}, hooks);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->path, dir / "videos (4).zip");
    EXPECT_EQ(named, r->path);
    EXPECT_EQ(r->names, std::vector<std::string>{"a.mp4"});
    const Archive a = ziptest::readArchive(r->path);
    expectConsistent(a);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].data, "new");
    EXPECT_EQ(ziptest::slurp(dir / "videos.zip"), "first");
    EXPECT_EQ(ziptest::slurp(dir / "videos (2).zip"), "second");
    EXPECT_EQ(ziptest::listFolder(dir.path),
              (std::vector<std::string>{"in", "videos (2).zip", "videos (3).zip", "videos (4).zip", "videos.zip"}));
}

// The abandon hook says stop on its fourth call; with two 1 MiB sources in 64 KiB chunks there are
// far more chunk boundaries than that, in both the single-stream and the threaded run.
TEST(ZipFailures, AbandonedWorkLeavesNothingBehind) {
    ScratchFolder dir;
    ziptest::putFile(dir / "in/big.bin", ziptest::randomBytes(1 << 20, 7));
    const std::vector<std::string> sources = {dir / "in/big.bin", dir / "in/big.bin"};
    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        (void)createDirectories(dir / "out");
        int asked = 0;
        ZipHooks hooks;
        // Counts each call and returns true from the fourth one on.
        hooks.abandon = [&] { return ++asked > 3; };
        auto r = makeZipTuned(dir / "out/videos.zip", sources, ZipTuning{threads, 64 * 1024, ChunkPolicy::Probe}, hooks);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "stopped");
        // Exactly four calls means the hook is asked between chunks and not again after it first
        // returns true.
        EXPECT_EQ(asked, 4) << "asked between chunks, and no more once it said so";
        // The output folder is created before each run and must then be empty: no temporary file
        // and no archive.
        EXPECT_EQ(ziptest::listFolder(dir / "out"), std::vector<std::string>{});
    }
}

// A missing parent folder is an error naming the archive path; a 255-byte name that is already
// taken still gets a numbered form.
TEST(ZipFailures, UncreatableArchivePath) {
    ScratchFolder dir;
    ziptest::putFile(dir / "in/a.mp4", "a");
    const std::vector<std::string> sources = {dir / "in/a.mp4"};

    auto missingFolder = makeZip(dir / "nowhere/videos.zip", sources);
    ASSERT_FALSE(missingFolder);
    EXPECT_EQ(missingFolder.error().message, "create " + (dir / "nowhere/videos.zip") + ": No such file or directory");

    // A name of 255 bytes has room for its numbered forms and for the file built beside it.
    const std::string longName = std::string(251, 'n') + ".zip";
    ziptest::putFile(dir / ("out/" + longName), "older");
    auto numbered = makeZip(dir / ("out/" + longName), sources);
    ASSERT_TRUE(numbered) << numbered.error().message;
    // The stem loses four characters so that 247 + " (2).zip" comes back to 255 bytes.
    EXPECT_EQ(baseName(numbered->path), std::string(247, 'n') + " (2).zip");
    EXPECT_EQ(ziptest::slurp(dir / ("out/" + longName)), "older");
}

// A tmpfs of a few pages: writes past its size fail as on a full disk.
// Mounting needs root; without it the test is skipped and the file-size
// limit below covers the same paths.
struct SmallDisk {
    std::string path;
    std::string refusal;
    // The directory is created first because mount needs an existing mount point.
    SmallDisk(std::string at, uint64_t bytes) : path(std::move(at)) {
        (void)createDirectories(path);
        const auto r = ziptest::runTool("mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", path});
        // A non-empty `refusal` records a failed mount, for the caller to skip the test on, and
        // keeps the destructor from unmounting.
        if (r.exitCode != 0) refusal = r.output.empty() ? "mount failed" : r.output;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (refusal.empty()) (void)ziptest::runTool("umount", {path});
    }
};

// Many entries make a directory of many pages, so a limit can fall inside it.
std::vector<std::string> manyEntries(const ScratchFolder& dir) {
    ziptest::putFile(dir / "in/small.bin", ziptest::randomBytes(100, 4));
    // The same path 2000 times gives 2000 entries, renamed with numbers, with a directory record
    // for each.
    return std::vector<std::string>(2000, dir / "in/small.bin");
}

// Where the central directory starts and ends for these sources.
std::pair<uint64_t, uint64_t> directorySpan(const ScratchFolder& dir, const std::vector<std::string>& sources) {
    // Builds the same archive once on an unlimited disk to learn the directory's byte range.
    const std::string probe = dir / "measure/videos.zip";
    (void)createDirectories(dir / "measure");
    auto r = makeZip(probe, sources);
    EXPECT_TRUE(r) << r.error().message;
    const Archive a = ziptest::readArchive(probe, ziptest::EntryData::Skip);
    return {a.directoryOffset, a.directoryOffset + a.directorySize};
}

// Checks a failed result's message: it must name a write to a temporary file beside the target
// (`<name>.tmp-…`) and end with the system error text.
template <class T>
void expectWriteError(const Result<T>& r, const std::string& folder, const std::string& reason,
                      const std::string& name = "videos.zip") {
    ASSERT_FALSE(r);
    const std::string& message = r.error().message;
    const std::string prefix = "write " + joinPath(folder, name + ".tmp-");
    // `rfind(prefix, 0)` returns 0 only when the message starts with the prefix.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    // Compares the message's tail with the reason; a message no longer than the reason gives ""
    // and fails the check.
    EXPECT_EQ(message.size() > reason.size() ? message.substr(message.size() - reason.size()) : "", reason) << message;
}

TEST(ZipFailures, FullDiskIsAnErrorAndLeavesNoArchive) {
    ScratchFolder dir;
    ziptest::putFile(dir / "in/big.mp4", ziptest::randomBytes(1 << 20, 3));
    const std::vector<std::string> many = manyEntries(dir);
    const auto [directoryStart, directoryEnd] = directorySpan(dir, many);
    // The span must exceed three pages, so that cutting it in half and rounding down to a 4096
    // multiple still leaves the disk size past the directory's start.
    ASSERT_GT(directoryEnd - directoryStart, 3u * 4096u);

    struct Case {
        const char* label;
        uint64_t diskSize;
        std::vector<std::string> sources;
    };
    const std::vector<Case> cases = {
        {"while copying a source", 256 * 1024, {dir / "in/big.mp4"}},
        // Everything but the directory fits: the last writes fail while finishing.
        {"while writing the directory", (directoryStart + (directoryEnd - directoryStart) / 2) / 4096 * 4096, many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A size of 0 would give tmpfs no size limit at all.
        ASSERT_GT(c.diskSize, 0u);
        SmallDisk disk(dir / "disk", c.diskSize);
        // A refused mount skips this test; `WriteFailingWhileFinishingIsReported` checks the same
        // failure without root.
        if (!disk.refusal.empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal;
        expectWriteError(makeZip(disk.path + "/videos.zip", c.sources), disk.path, ": No space left on device");
        EXPECT_EQ(ziptest::listFolder(disk.path), std::vector<std::string>{});
    }
}

// The same failure for any user: zip_tool under a file-size limit that falls
// inside the central directory, where writes fail with EFBIG.
TEST(ZipFailures, WriteFailingWhileFinishingIsReported) {
    // `prlimit` runs `zip_tool` with a file-size limit, so this test needs no root.
    const std::string prlimit = lookPath("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "needs prlimit";
    ScratchFolder dir;
    const std::vector<std::string> many = manyEntries(dir);
    const auto [directoryStart, directoryEnd] = directorySpan(dir, many);
    // Halfway through the directory, so the sources fit and the write fails while the archive is
    // being finished.
    const uint64_t limit = directoryStart + (directoryEnd - directoryStart) / 2;
    (void)createDirectories(dir / "out");
    ziptest::putFile(dir / "out/videos.zip", "older archive");

    // `zip_tool` takes the archive path first, then the sources; `videos.zip` already exists, so
    // the tool writes toward `videos (2).zip`.
    std::vector<std::string> args = {"--fsize=" + std::to_string(limit), std::string(QUORVEL_TEST_BIN_DIR) + "/zip/zip_tool",
                                     dir / "out/videos.zip"};
    args.insert(args.end(), many.begin(), many.end());
    const auto run = ziptest::runTool(prlimit, args);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // `zip_tool` prints the error to stdout with no newline, so its output is wrapped in a failed
    // result and checked like `makeZip`'s own error.
    expectWriteError(Result<void>(Error{run.output}), dir / "out", ": File too large", "videos (2).zip");
    EXPECT_EQ(ziptest::listFolder(dir / "out"), std::vector<std::string>{"videos.zip"});
    EXPECT_EQ(ziptest::slurp(dir / "out/videos.zip"), "older archive");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Extracted files show the date of the file that went in: DOS fields in local
// time for every reader, the extended timestamp in UTC for those that know it.
TEST(ZipDates, EveryReaderSeesTheDateOfTheFileThatWentIn) {
    // One file per row of the table; the third is older than any DOS date can hold.
    ScratchFolder dir;
    const struct {
        const char* name;
        int64_t modified;
        const char* expectedUtc;  // as zipinfo shows the extended timestamp
    } files[] = {
        {"upload.mp4", 1614861297, "2021 Mar 4 12:34:57"},
        {"Talk.en.vtt", 1234567890, "2009 Feb 13 23:31:30"},
        {"old.mp3", 100000000, "1973 Mar 3 09:46:40"},  // before DOS dates began
    };
    std::vector<std::string> sources;
    for (const auto& f : files) {
        sources.push_back(dir / f.name);
        ziptest::putFile(sources.back(), f.name);
        // Each file's content is its name; only its modification time matters here.
        setModified(sources.back(), f.modified);
    }
    const std::string archive = dir / "dated.zip";
    ASSERT_TRUE(makeZip(archive, sources));

    // Python reads the DOS fields; local time, in two-second steps, from 1980 on.
    std::string script = "import sys, time, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n";
    for (const auto& f : files) {
        script += "t = time.localtime(" + std::to_string(f.modified) + ")\n";
        // Python's DOS reading gives seconds in steps of two and a clamped date for anything too
        // old, so the expected value rounds down: 57 s becomes 56.
        script += "want = (1980, 1, 1, 0, 0, 0) if t.tm_year < 1980 else tuple(t[:5]) + (t.tm_sec // 2 * 2,)\n";
        script += "got = z.getinfo('" + std::string(f.name) + "').date_time\n";
        script += "print('ok' if got == want else 'mismatch %s %s %s' % ('" + std::string(f.name) + "', got, want))\n";
    }
    ziptest::putFile(dir / "dates.py", script);
    // One "ok" line per file; any mismatch line shows what was read and what was expected.
    EXPECT_EQ(test::commandOutput("python3 '" + (dir / "dates.py") + "' '" + archive + "' 2>&1"), "ok\nok\nok\n");

    // unzip -l lists by the extended timestamp, in local time to the minute.
    const std::string listing = test::commandOutput("unzip -l '" + archive + "'");
    for (const auto& f : files) {
        // `date` prints with a trailing newline, which `substr` removes before matching the unzip
        // listing.
        const std::string local = test::commandOutput("date -d @" + std::to_string(f.modified) + " '+%Y-%m-%d %H:%M'");
        EXPECT_NE(listing.find(local.substr(0, local.size() - 1) + "   " + f.name), std::string::npos)
            << f.name << "\n" << listing;
    }
    // zipinfo -v shows the extended timestamp in UTC, to the second and with no DOS clamping, so
    // the oldest file shows its true date here.
    const std::string details = test::commandOutput("zipinfo -v '" + archive + "'");
    for (const auto& f : files)
        EXPECT_NE(details.find("(UT extra field modtime): " + std::string(f.expectedUtc) + " UTC"), std::string::npos)
            << f.name << "\n" << details;
}

}  // namespace
}  // namespace quorvel
