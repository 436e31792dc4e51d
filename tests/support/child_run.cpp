/*
 * Runs a child with stdout and stderr both piped, reading stderr on its own thread while this
 * thread reads stdout, so the child cannot stall on a full pipe. It waits for the exit only after
 * both streams reach end of file.
 */
#include "support/child_run.h"

#include <thread>

namespace quorvel {

namespace {

void readAll(Pipe& pipe, std::string& into) {
    char buf[65536];
    for (;;) {
        auto got = readPipe(pipe, buf, sizeof buf);
        // A read error ends collection just like end of file; whatever was read so far is kept.
        if (!got || *got == 0) return;
        into.append(buf, *got);
    }
}

}  // namespace

Result<ChildRun> runCollecting(ChildCommand command) {
    command.out = StdStream::Pipe;
    command.err = StdStream::Pipe;
    auto child = startProcess(command);
    if (!child) return child.error();
    ChildRun run;
    std::thread errReader([&] { readAll(child->err, run.err); });
    readAll(child->out, run.out);
    errReader.join();
    run.exit = waitProcess(*child);
    return run;
}

}  // namespace quorvel
