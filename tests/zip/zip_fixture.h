#pragma once
// Helpers shared by the zip tests: a scratch folder, generated contents, and
// running the independent readers (unzip, 7z, Python's zipfile, bsdtar) on
// what makeZip wrote.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quorvel::ziptest {

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        auto made = makeUniqueTempDir("quorvel_ziptest_");
        if (made) path = *made;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        if (!path.empty()) (void)removeAll(path);
    }
    std::string operator/(std::string_view name) const { return joinPath(path, name); }
};

inline void putFile(const std::string& path, std::string_view bytes) {
    (void)createDirectories(dirName(path));
    auto r = writeWholeFile(path, bytes, 0644);
    ASSERT_TRUE(r) << r.error().message;
}

inline std::string slurp(const std::string& path) {
    std::string out;
    auto f = openForRead(path);
    if (!f) return out;
    char buf[1 << 16];
    for (;;) {
        auto n = readSome(*f, buf, sizeof buf);
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

// Names of the entries in a folder, sorted.
inline std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(toFsPath(path), ec)) {
        names.push_back(fromFsPath(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Log-like lines: compressible a few times over, as text is.
inline std::string textBytes(size_t n, uint32_t seed) {
    static const char* const words[] = {
        "request", "handled", "in", "ms", "status", "200", "GET", "/api/status", "worker", "queue",
        "download", "finished", "segment", "bytes", "retry", "connection", "closed", "by", "peer",
        "cache", "hit", "miss", "video", "audio", "merge", "format", "selected", "1080p", "mp4"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 64);
    uint64_t line = 0;
    while (s.size() < n) {
        s += "2024-05-0" + std::to_string(1 + rng() % 9) + " 12:" + std::to_string(10 + rng() % 50) + ":" +
             std::to_string(10 + rng() % 50) + "." + std::to_string(rng() % 1000) + " [" +
             std::to_string(++line) + "]";
        const size_t count = 4 + rng() % 8;
        for (size_t i = 0; i < count; ++i) {
            s += ' ';
            s += words[rng() % std::size(words)];
        }
        s += '\n';
    }
    s.resize(n);
    return s;
}

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output, then standard error
    Process process;
};

inline ToolRun startTool(const std::string& program, const std::vector<std::string>& args) {
    ToolRun run;
    ChildCommand command;
    command.program = lookPath(program);
    if (command.program.empty()) command.program = program;
    command.args = args;
    command.out = StdStream::Pipe;
    command.err = StdStream::Pipe;
    auto p = startProcess(command);
    if (p) {
        run.process = std::move(*p);
    } else {
        run.output = p.error().message;
    }
    return run;
}

// Reads the output to its end and waits. Both streams must stay small.
inline ToolRun& finishTool(ToolRun& run) {
    if (!run.output.empty()) return run;  // it never started
    char buf[1 << 16];
    for (Pipe* pipe : {&run.process.out, &run.process.err}) {
        for (;;) {
            auto n = readPipe(*pipe, buf, sizeof buf);
            if (!n || *n == 0) break;
            run.output.append(buf, *n);
        }
    }
    auto code = waitProcess(run.process);
    run.exitCode = code ? *code : -1;
    if (!code) run.output += code.error().message;
    return run;
}

inline ToolRun runTool(const std::string& program, const std::vector<std::string>& args) {
    ToolRun run = startTool(program, args);
    finishTool(run);
    return run;
}

// Both independent readers check every entry's data against its CRC-32; 7z
// also compares each data descriptor with the directory and only warns, so a
// warning fails too. They run side by side: on a big archive each takes a while.
struct CentralReaders {
    ToolRun unzip;
    ToolRun sevenZip;
};

inline CentralReaders startCentralReaders(const std::string& archive) {
    return {startTool("unzip", {"-tq", archive}), startTool("7z", {"t", archive})};
}

inline void expectAccepted(CentralReaders& readers) {
    finishTool(readers.unzip);
    finishTool(readers.sevenZip);
    EXPECT_EQ(readers.unzip.exitCode, 0) << readers.unzip.output;
    EXPECT_EQ(readers.sevenZip.exitCode, 0) << readers.sevenZip.output;
    EXPECT_NE(readers.sevenZip.output.find("Everything is Ok"), std::string::npos) << readers.sevenZip.output;
    EXPECT_EQ(readers.sevenZip.output.find("WARNING"), std::string::npos) << readers.sevenZip.output;
}

inline void expectReadersAccept(const std::string& archive) {
    CentralReaders readers = startCentralReaders(archive);
    expectAccepted(readers);
}

inline uint32_t crcOf(std::string_view bytes) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

struct EntrySum {
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0;
};

// Every entry through Python's zipfile, which goes by the central directory
// and raises on a CRC-32 that does not match: one "size crc name" line each.
inline ToolRun startPythonZipfile(const std::string& archive) {
    static const char* const script = R"(import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        crc, size = 0, 0
        with z.open(info) as f:
            while chunk := f.read(1 << 20):
                crc, size = zlib.crc32(chunk, crc), size + len(chunk)
        print(size, crc, info.filename)
)";
    return startTool("python3", {"-c", script, archive});
}

// bsdtar given the archive on a pipe cannot seek to the directory, so it goes
// by the local headers and descriptors alone, as any streaming reader must.
// It checks each CRC-32 itself; the entries' bytes come out end to end. Its
// messages, one line per entry, must stay small.
struct StreamedRead {
    int exitCode = -1;
    std::string messages;  // "x NAME" per entry, then any complaint
    uint64_t size = 0;
    uint32_t crc = 0;
};

inline StreamedRead readWithBsdtarFromPipe(const std::string& archive) {
    StreamedRead read;
    ToolRun run = startTool("sh", {"-c", "exec bsdtar -xvOf - < \"$1\"", "sh", archive});
    if (!run.output.empty()) {
        read.messages = run.output;
        return read;
    }
    std::vector<char> buf(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        auto n = readPipe(run.process.out, buf.data(), buf.size());
        if (!n || *n == 0) break;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), *n);
        read.size += *n;
    }
    read.crc = static_cast<uint32_t>(crc);
    finishTool(run);
    read.exitCode = run.exitCode;
    read.messages = run.output;
    return read;
}

// The four readers side by side, each checking every entry's CRC-32, and the
// names, sizes and CRC-32s they read against the expected ones.
inline void expectEveryReaderReads(const std::string& archive, const std::vector<EntrySum>& expected) {
    ToolRun python = startPythonZipfile(archive);
    CentralReaders readers = startCentralReaders(archive);
    const StreamedRead bsdtar = readWithBsdtarFromPipe(archive);
    finishTool(python);
    expectAccepted(readers);

    std::string pythonExpected;
    std::string bsdtarNames;
    uint64_t totalSize = 0;
    uLong totalCrc = crc32(0, nullptr, 0);
    for (const EntrySum& e : expected) {
        pythonExpected += std::to_string(e.size) + " " + std::to_string(e.crc) + " " + e.name + "\n";
        bsdtarNames += "x " + e.name + "\n";
        totalSize += e.size;
        totalCrc = crc32_combine(totalCrc, e.crc, static_cast<z_off_t>(e.size));
    }
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, pythonExpected);
    EXPECT_EQ(bsdtar.exitCode, 0) << bsdtar.messages;
    EXPECT_EQ(bsdtar.messages, bsdtarNames);
    EXPECT_EQ(bsdtar.size, totalSize);
    EXPECT_EQ(bsdtar.crc, static_cast<uint32_t>(totalCrc));
}

}  // namespace quorvel::ziptest
