#include "support/child_run.h"

#include <thread>

namespace quorvel {

namespace {

void readAll(Pipe& pipe, std::string& into) {
    char buf[65536];
    for (;;) {
        auto got = readPipe(pipe, buf, sizeof buf);
        if (!got || *got == 0) return;
        into.append(buf, *got);
    }
}

}  // namespace

Result<ChildRun> runCollecting(ProcessSpec spec) {
    spec.out = StdStream::Pipe;
    spec.err = StdStream::Pipe;
    auto child = startProcess(spec);
    if (!child) return child.error();
    ChildRun run;
    std::thread errReader([&] { readAll(child->err, run.err); });
    readAll(child->out, run.out);
    errReader.join();
    run.exit = waitProcess(*child);
    return run;
}

}  // namespace quorvel
