/*
 * Runs the fake yt-dlp program as a child with arguments that make it report what it received and
 * saw, then checks how the process layer starts, feeds, waits for and ends it. runCollecting
 * returns the child's output and exit as data, while runProcess turns a non-zero exit into an
 * error. startProcess splits the start from waitProcess or waitProcessFor, and startDetached does
 * not wait at all. The tests cover argument passing byte for byte, exit codes and signals as
 * messages, start failures, inherited descriptors and signal state, time-limited waits, and ending
 * a whole process tree.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/child_run.h"
#include "support/fake_ytdlp.h"
#include "support/process_watch.h"
#include "support/signal_state.h"
#include "support/test_env.h"

namespace quorvel {
namespace {

// The program is always the fake; the other ChildCommand fields keep their defaults unless a test
// changes them.
ChildCommand fake(std::vector<std::string> args) {
    ChildCommand command;
    command.program = fakeYtdlpPath();
    command.args = std::move(args);
    return command;
}

TEST(Process, ArgumentsArriveWholeAndUnchanged) {
    test::TempDir box;
    const std::string argvLog = joinPath(box.path, "argv.log");
    ScopedEnv env("FAKE_YTDLP_ARGV_LOG", argvLog);
    // Empty strings, whitespace, quotes, backslashes, newlines, shell metacharacters, non-ASCII
    // text and option-like words would each be changed by any shell or quoting step. The last
    // argument makes the child exit with 4, which also checks that the code comes back.
    const std::vector<std::string> args = {
        "", " ", "two words", "tab\there", "quote\"inside", "\"", "back\\slash\\", "\\\"", "line\nfeed", "vidéo ✓",
        "*", "$HOME", "`true`", ";", "|", "&", "-", "--", "fake:fail?exit=4",
    };
    auto run = runCollecting(fake(args));
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(run->exit);
    EXPECT_EQ(*run->exit, 4);
    const auto runs = readFakeArgvLog(argvLog);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], args);
}

TEST(Process, ExitCodesSignalsAndStartFailures) {
    auto failing = fake({"--", "fake:fail?exit=7"});
    auto code = runCollecting(failing);
    ASSERT_TRUE(code);
    ASSERT_TRUE(code->exit);
    EXPECT_EQ(*code->exit, 7);
    // runProcess reports a non-zero exit as the error "exit status 7", whereas runCollecting
    // returned the same code as data. An exit of 0 succeeds.
    auto asRun = runProcess(failing);
    ASSERT_FALSE(asRun);
    EXPECT_EQ(asRun.error().message, "exit status 7");
    EXPECT_TRUE(runProcess(fake({"--", "fake:fail?exit=0"})));

    // A child ended by a signal has no exit code; the error names the signal instead.
    auto crashed = runCollecting(fake({"--", "fake:crash"}));
    ASSERT_TRUE(crashed);
    ASSERT_FALSE(crashed->exit);
    EXPECT_EQ(crashed->exit.error().message, "signal: Aborted");

    test::TempDir box;
    const std::string missing = joinPath(box.path, "absent");
    ChildCommand command;
    command.program = missing;
    auto r = startProcess(command);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "fork/exec " + missing + ": No such file or directory");
    // A bare name is looked up on PATH, and a miss gives the same message shape as a missing
    // absolute path.
    command.program = "quorvel-no-such-program-on-path";
    r = startProcess(command);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "fork/exec quorvel-no-such-program-on-path: No such file or directory");
}

TEST(Process, ChildGetsOnlyItsThreeStreamsAndTheNullDeviceAsInput) {
    // Descriptors left open without close-on-exec, as a library might.
    const int loose = ::open("/dev/null", O_RDONLY);
    int loosePipe[2];
    ASSERT_EQ(::pipe(loosePipe), 0);
    // The child lists its open descriptors and where its stdin points. The loose descriptors are
    // still open during the start, so they would appear if they leaked.
    auto run = runCollecting(fake({"--", "fake:fail?fds=1&exit=0"}));
    ::close(loose);
    ::close(loosePipe[0]);
    ::close(loosePipe[1]);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->err, "fds: 0 1 2\nstdin: /dev/null\n");
}

TEST(Process, NullStreamsTakeAnyAmountOfOutput) {
    // Both streams go to the null device, so the flood of output need not be read for the child to
    // finish.
    ChildCommand command = fake({"--", "fake:fail?flood=4&exit=0"});
    command.out = StdStream::Null;
    command.err = StdStream::Null;
    EXPECT_TRUE(runProcess(command));
}

TEST(Process, WaitWithALimitGivesTheExitOrEndsTheChild) {
    auto quick = startProcess(fake({"--", "fake:fail?exit=5"}));
    ASSERT_TRUE(quick) << quick.error().message;
    auto code = waitProcessFor(*quick, std::chrono::seconds(20));
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, std::optional<int>(5));

    auto crashed = startProcess(fake({"--", "fake:crash"}));
    ASSERT_TRUE(crashed) << crashed.error().message;
    code = waitProcessFor(*crashed, std::chrono::seconds(20));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message, "signal: Aborted");

    // A 30 s sleep outlives the 200 ms limit. The result is success with no exit code, returned no
    // sooner than the limit and well before 5 s.
    auto slow = startProcess(fake({"--", "fake:fail?sleep=30000"}));
    ASSERT_TRUE(slow) << slow.error().message;
    const int pid = slow->pid.get();
    const auto t0 = std::chrono::steady_clock::now();
    code = waitProcessFor(*slow, std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, std::nullopt);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(5));
    // Killed and reaped: the process id is gone, not left as a zombie.
    EXPECT_FALSE(slow->pid);
    // kill with signal 0 only tests whether the id exists, so its failure shows the process is
    // gone.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Process, DetachedChildRunsOnItsOwn) {
    test::TempDir box;
    const std::string argvLog = joinPath(box.path, "argv.log");
    ScopedEnv env("FAKE_YTDLP_ARGV_LOG", argvLog);
    ASSERT_TRUE(startDetached(fake({"--", "fake:fail?exit=0"})));
    // The detached child is not waited for and logs in its own time, so the log is polled up to
    // 500 times at 10 ms each, about 5 s.
    for (int i = 0; i < 500 && readFakeArgvLog(argvLog).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFakeArgvLog(argvLog).size(), 1u);
    EXPECT_FALSE(startDetached(ChildCommand{joinPath(box.path, "absent"), {}, StdStream::Null, StdStream::Null, true}));
}

// What /proc says of the signals a process started with blocked and ignored.
std::string signalLines(const std::string& text) {
    std::istringstream in(text);
    std::string line, found;
    while (std::getline(in, line))
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) found += line + "\n";
    return found;
}

// Both ownTree settings are tried, since they start the child differently. The child prints its
// signal lines, and an empty result from signalFaults passes. The old handlers and mask are
// restored afterwards so later tests start from the original state.
TEST(Process, ChildrenStartWithNoSignalBlockedOrIgnored) {
    // As the program runs: the termination signals blocked, SIGPIPE ignored.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, sig);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    const auto oldQuit = ::signal(SIGQUIT, SIG_IGN);
    for (bool ownTree : {true, false}) {
        SCOPED_TRACE(ownTree ? "below a guard" : "on its own");
        ChildCommand command = fake({"--", "fake:fail?status=1&exit=0"});
        command.ownTree = ownTree;
        auto run = runCollecting(command);
        ASSERT_TRUE(run);
        EXPECT_EQ(test::signalFaults(signalLines(run->err)), "");
    }
    ::signal(SIGQUIT, oldQuit);
    ::signal(SIGPIPE, oldPipe);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool running(long pid) { return test::processAlive(pid); }
bool endsWithin(long pid, std::chrono::milliseconds limit) { return test::processEndsWithin(pid, limit); }

// The ids the stand-in's grandchild steps print: "pids: OWN CHILD", once per step.
std::vector<long> readPids(Pipe& err, size_t lines) {
    std::vector<long> pids;
    std::string text;
    char buf[4096];
    // A pipe read can return part of a line, so text accumulates until the requested number of
    // newlines arrive, the pipe ends, or a read fails.
    while (std::count(text.begin(), text.end(), '\n') < static_cast<long>(lines)) {
        auto got = readPipe(err, buf, sizeof buf);
        if (!got || *got == 0) break;
        text.append(buf, *got);
    }
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        if (word != "pids:") pids.push_back(std::stol(word));
    return pids;
}

// The tree ends in one of three ways: endProcessTree, the child exiting 0 on its own while its
// descendants sleep, or resetting the control handle. Every listed descendant must end in each
// case.
TEST(Process, TheWholeTreeEndsAlsoWhatLeftItsGroupAndSession) {
    const struct {
        const char* how;
        std::function<void(Process&)> end;
        const char* childEnded;  // how waitProcess reports the child
    } cases[] = {
        {"a stop", [](Process& p) { endProcessTree(*processTree(p)); }, "signal: Killed"},
        {"the child's own end", [](Process&) {}, ""},
        // As when the program dies: the guard's control socket closes.
        {"dropping the process", [](Process& p) { p.control.reset(); }, "signal: Killed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const bool selfEnding = std::string(c.childEnded).empty();
        // The child starts a grandchild and a loner that sleep 60 s each. The two resulting
        // "pids:" lines give four ids.
        ChildCommand command = fake({"--", std::string("fake:fail?exit=0&grandchild=60000&loner=60000&sleep=") + (selfEnding ? "0" : "60000")});
        command.err = StdStream::Pipe;
        auto child = startProcess(command);
        ASSERT_TRUE(child) << child.error().message;
        const auto pids = readPids(child->err, 2);
        ASSERT_EQ(pids.size(), 4u);
        if (!selfEnding) {
            // All four must be alive before the end only when the child keeps sleeping, since a
            // self-ending child may already be gone.
            for (long pid : pids) EXPECT_TRUE(running(pid)) << pid;
        }
        c.end(*child);
        auto code = waitProcess(*child);
        if (selfEnding) {
            ASSERT_TRUE(code) << code.error().message;
            EXPECT_EQ(*code, 0);
        } else {
            ASSERT_FALSE(code);
            EXPECT_EQ(code.error().message, c.childEnded);
        }
        // The stand-in, its child, and its child in a session of its own.
        for (long pid : {pids[0], pids[1], pids[3]}) EXPECT_TRUE(endsWithin(pid, std::chrono::seconds(2))) << pid;
    }
}

}  // namespace
}  // namespace quorvel
