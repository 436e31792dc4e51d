#pragma once
// Helpers shared by the zip tests: a scratch folder, generated contents, and
// running the independent readers (unzip, 7z) on what makeZip wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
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
// also compares each data descriptor with the directory and only warns. They
// run side by side: on a big archive each takes a while.
inline void expectReadersAccept(const std::string& archive, bool descriptorWarningExpected = false) {
    ToolRun unzip = startTool("unzip", {"-tq", archive});
    ToolRun sevenZip = startTool("7z", {"t", archive});
    finishTool(unzip);
    finishTool(sevenZip);
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
    EXPECT_NE(sevenZip.output.find("Everything is Ok"), std::string::npos) << sevenZip.output;
    if (!descriptorWarningExpected) {
        EXPECT_EQ(sevenZip.output.find("WARNING"), std::string::npos) << sevenZip.output;
    }
}

}  // namespace quorvel::ziptest
