// Child processes on Windows: every hard argument arrives whole, standard
// input is the null device, pipes end when the child does, standard error can
// share the output pipe, a wait can be limited, and a child inherits only its
// own three handles.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/process.h"

using namespace quorvel;
using wintest::check;
using wintest::checkEq;

namespace {

// Helper programs are expected next to this test, and executablePath is assumed to succeed.
std::string besideMe(const std::string& name) { return joinPath(dirName(*executablePath()), name); }

// Reads until readPipe fails or returns 0, which marks the end once every writer of the pipe has
// closed. Either way the bytes gathered so far are returned.
std::string readAll(Pipe& pipe) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = readPipe(pipe, buf, sizeof buf);
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
}

// code stays -1 when the wait fails. error holds the start failure and is empty otherwise.
struct Run {
    std::string out, err;
    int code = -1;
    std::string error;
};

Run run(const std::string& program, const std::vector<std::string>& args) {
    Run r;
    auto child = startProcess(ChildCommand{program, args, StdStream::Pipe, StdStream::Pipe, true});
    if (!child) {
        r.error = child.error().message;
        return r;
    }
    // stderr is drained on its own thread while stdout is read here. Reading one pipe to its end
    // first could block for good if the child fills the other pipe's buffer.
    std::thread errReader([&] { r.err = readAll(child->err); });
    r.out = readAll(child->out);
    errReader.join();
    // The wait comes only after both pipes have closed.
    auto code = waitProcess(*child);
    if (code) r.code = *code;
    return r;
}

// argv_echo is expected to print each argument followed by a NUL, so an empty argument shows as a
// lone NUL and a split or merged one changes the bytes.
std::string joinNul(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + '\0';
    return s;
}

void argumentsArriveWhole() {
    // Each row is one argument list. The rows cover spaces, empty arguments, quotes with and
    // without backslashes, cmd metacharacters, % variables, non-ASCII text, line breaks and one
    // 6001-character argument, and all of them must arrive byte for byte.
    const std::vector<std::vector<std::string>> table = {
        {"plain"},
        {"with space", "two  spaces", "\ttab", "trailing space "},
        {""},
        {"", "", "between empties", ""},
        {"embedded \"quote\" here", "\"", "\"\"", "trailing quote\"", "\"leading quote"},
        {"trailing backslash\\", "C:\\Program Files\\dir\\", "\\", "\\\\"},
        {"back\\\\slashes\\\\\"then quote", "a\\\"b", "\\\\server\\share\\"},
        {"-leading-hyphen", "--exec", "-", "--"},
        {"%PATH%", "%PATH% %USERPROFILE%", "%%"},
        {"^&|<>()", "a&b", "c|d", "e^f", "(g)", "<h>", "!bang!"},
        {"vidéo", "日本語 テスト", "emoji 😀", "Ünïcödé\\"},
        {"line1\nline2", "cr\rhere", "*?"},
        {"bestvideo[height<=720][ext=mp4]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[height<=720]/best"},
        {"https://www.youtube.com/watch?v=x\" --exec calc", "https://e.com/a\\\" --exec \"calc\" \\",
         "https://e.com/?a=1&b=2 --exec calc"},
        {"-f", "bestvideo+bestaudio/best/best", "--merge-output-format", "mkv", "--no-playlist", "--newline",
         "--no-color", "--progress-template", "download:PROGRESS:%(progress._percent_str)s", "--print",
         "after_move:filepath", "-o", "C:\\Temp\\quorvel_1\\%(title).80B.%(ext)s", "--cookies",
         "C:\\Users\\Zoë\\cookies.txt", "--", "-dash-link"},
        {std::string(3000, 'x') + " " + std::string(3000, '"')},
    };
    const std::string echo = besideMe("argv_echo.exe");
    for (const auto& args : table) {
        const Run r = run(echo, args);
        // The label shows the built command line, cut to 200 characters so the long case does not
        // flood the output.
        const std::string what = "argv round trip of " + buildCommandLine("argv_echo", args).substr(0, 200);
        checkEq(r.error, "", what + ": start");
        checkEq(r.out, joinNul(args), what);
        // argv_echo exits with its argument count, so a split or merged argument also changes the
        // code.
        check(r.code == static_cast<int>(args.size()), what + ": exit code is the argument count");
    }
}

void bareNameIsFoundBesideTheProgram() {
    // With no folder and no .exe given, the start must still find argv_echo.exe next to this test.
    const Run r = run("argv_echo", {"found"});
    checkEq(r.error, "", "bare name start");
    checkEq(r.out, joinNul({"found"}), "bare name found beside the program");
}

void standardInputIsTheNullDevice() {
    const Run r = run(besideMe("argv_echo.exe"), {});
    // The child reports reading zero bytes from stdin, so it saw the end of input at once instead
    // of waiting.
    checkEq(r.err, "stdin bytes: 0\n", "stdin is empty and at its end");
}

void errorsNameTheProgram() {
    const std::string missing = "C:\\no such folder\\missing.exe";
    const Run r = run(missing, {"x"});
    // The message is "fork/exec <path>: " followed by the system's text, with its trailing CR and
    // LF removed.
    const std::string prefix = "fork/exec " + missing + ": ";
    check(r.error.rfind(prefix, 0) == 0 && r.error.size() > prefix.size(), "missing program error: " + r.error);
    check(r.error.back() != '\n' && r.error.back() != '\r', "system message without its line end: " + r.error);

    auto bad = runProcess(ChildCommand{besideMe("argv_echo.exe"), {"a", "b", "c"}});
    // Three arguments give exit code 3, which runProcess reports as the error "exit status 3".
    checkEq(bad ? "" : bad.error().message, "exit status 3", "runProcess turns an exit code into an error");
}

void consoleLayerWritesBytesToAPipe() {
    const Run r = run(besideMe("argv_echo.exe"), {"--console-line", "vidéo ✓ 😀"});
    checkEq(r.out, "vidéo ✓ 😀\n", "stdout line as UTF-8 bytes, LF only");
    checkEq(r.err, "vidéo ✓ 😀\n", "stderr line as UTF-8 bytes, LF only");
}

void standardErrorCanShareTheOutputPipe() {
    auto child = startProcess(
        ChildCommand{besideMe("argv_echo.exe"), {"--console-line", "line"}, StdStream::Pipe, StdStream::SameAsOut, true});
    check(static_cast<bool>(child), "started with standard error into standard output");
    if (!child) return;
    checkEq(readAll(child->out), "line\nline\n", "both streams in one pipe, in the order written");
    check(static_cast<bool>(waitProcess(*child)), "waited");
}

void waitWithALimit() {
    auto quick = startProcess(ChildCommand{besideMe("argv_echo.exe"), {"a", "b"}});
    check(static_cast<bool>(quick), "quick child started");
    if (quick) {
        auto code = waitProcessFor(*quick, std::chrono::seconds(20));
        // Two arguments give code 2. The inner optional is set only when the child has ended.
        check(code && *code == std::optional<int>(2), "an exit within the limit gives its code");
    }
    auto slow = startProcess(ChildCommand{besideMe("argv_echo.exe"), {"--sleep", "30000"}});
    check(static_cast<bool>(slow), "slow child started");
    if (!slow) return;
    const DWORD pid = GetProcessId(slow->handle.get());
    const auto t0 = std::chrono::steady_clock::now();
    // A 300 ms limit against a 30-second sleep must time out with an empty optional.
    auto code = waitProcessFor(*slow, std::chrono::milliseconds(300));
    check(code && !code->has_value(), "a child still running at the limit gives no code");
    check(std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10), "the wait ends soon after the limit");
    // Reopening by pid after the wait: either OpenProcess fails or the process is already
    // signalled, and both mean waitProcessFor ended the child at the limit.
    HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, pid);
    const bool ended = !again || WaitForSingleObject(again, 0) == WAIT_OBJECT_0;
    if (again) CloseHandle(again);
    check(ended, "the child was ended at the limit");
}

// An inheritable handle that some other thread holds open must not reach our
// child: with it, a pipe's reader would wait for the wrong process to end.
void onlyTheChildsHandlesAreInherited() {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // bInheritHandle TRUE makes both ends inheritable, like a handle another thread could be
    // holding while a child starts.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        check(false, "CreatePipe");
        return;
    }
    auto sleeper = startProcess(ChildCommand{besideMe("argv_echo.exe"), {"--sleep", "20000"}});
    check(static_cast<bool>(sleeper), "sleeper started");
    // Once this copy of the write end is closed, the pipe reads as broken only if no other process
    // holds one. If the sleeper had inherited it, PeekNamedPipe would still succeed.
    CloseHandle(writeEnd);
    DWORD avail = 0;
    const BOOL open = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr);
    check(!open && GetLastError() == ERROR_BROKEN_PIPE, "a stray inheritable pipe is not inherited by the child");
    CloseHandle(readEnd);
    if (sleeper) {
        // Ended early so the test does not wait out the 20-second sleep.
        TerminateProcess(sleeper->handle.get(), 0);
        (void)waitProcess(*sleeper);
    }
}

void detachedStartNeedsNoWait() {
    // The detached child is never waited on. Only a successful start and the error text for a
    // missing program are checked.
    auto r = startDetached(ChildCommand{besideMe("argv_echo.exe"), {"--sleep", "100"}});
    check(static_cast<bool>(r), "startDetached");
    auto bad = startDetached(ChildCommand{"C:\\nope\\nope.exe", {}});
    check(!bad && bad.error().message.rfind("fork/exec C:\\nope\\nope.exe: ", 0) == 0, "startDetached error");
}

}  // namespace

int main() {
    argumentsArriveWhole();
    bareNameIsFoundBesideTheProgram();
    standardInputIsTheNullDevice();
    errorsNameTheProgram();
    consoleLayerWritesBytesToAPipe();
    standardErrorCanShareTheOutputPipe();
    waitWithALimit();
    onlyTheChildsHandlesAreInherited();
    detachedStartNeedsNoWait();
    return wintest::finish("process_test");
}
