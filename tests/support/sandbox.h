#pragma once
// Runs the real program from a private folder: its own HOME, cache, config and
// temp folders, the executable copied so the files beside it are the test's,
// and a recording xdg-open first on PATH.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace quorvel::test {

struct Sandbox {
    TempDir root;
    std::string home, cache, config, tmp, binDir, fakeBin, exe, openLog;
    // Where the program's standard output goes when not the default file, such
    // as a FIFO (opened for reading and writing, so opening never waits).
    std::string stdoutTarget;
    explicit Sandbox(const std::string& program = QUORVEL_BIN);
    // Puts the stand-in downloader where the program provisions yt-dlp, so jobs run it.
    void useFakeYtdlp() const;
};

struct ProgramRun {
    int pid = -1;
    std::string stdoutPath, stderrPath;
    uint16_t port = 0;
    ~ProgramRun();  // kills the program if it still runs
};

// Starts the sandboxed executable; extraEnv entries are "NAME=value". A prefix
// such as {"/usr/bin/unshare", "-n"} runs the program through that command.
std::unique_ptr<ProgramRun> startProgram(const Sandbox& box, const std::vector<std::string>& extraEnv = {},
                                         const std::vector<std::string>& prefix = {});
// Waits until Quorvel-URL.txt names a port on which /api/status answers.
bool waitForServer(ProgramRun& run, const Sandbox& box, int timeoutMs = 10000);
// The exit code, or -1 when the program is still running after the timeout.
int waitExit(ProgramRun& run, int timeoutMs);
void stopProgram(ProgramRun& run);

// Lines the recording xdg-open wrote: each is "<ms since epoch> <argument>".
std::vector<std::string> openedTargets(const Sandbox& box);
bool isPortFree(uint16_t port);

}  // namespace quorvel::test
