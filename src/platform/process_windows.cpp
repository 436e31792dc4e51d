/*
 * Starts and controls child processes on Windows. startProcess opens NUL for each stream that is
 * not piped, makes inheritable write ends for the piped ones, optionally creates a kill-on-close
 * Job Object, and hands the three standard handles to spawn, which lets the child inherit only
 * those. The Process it returns owns the process handle, the job and our read ends. waitProcess,
 * waitProcessFor, processTree and endProcessTree work through those handles; waitProcess closes
 * the process handle, so a second wait reports the process as not started. startDetached and
 * startDetachedCommandLine start a child and keep no handle to it.
 */
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/process_windows.h"
#include "platform/win_text.h"

namespace quorvel {

namespace {

Result<NativeHandle> openNul(DWORD access) {
    // bInheritHandle TRUE makes the handle inheritable, which it must be to go into the child's
    // handle list.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return windowsError("open", "NUL", GetLastError());
    return NativeHandle(h);
}

struct PipeEnds {
    NativeHandle read;   // ours, never inherited
    NativeHandle write;  // the child's
};

Result<PipeEnds> makePipe() {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 64 * 1024)) return windowsError("pipe", "", GetLastError());
    PipeEnds ends{NativeHandle(r), NativeHandle(w)};
    // The pipe is made with no security attributes, so neither end is inheritable. Only the
    // child's write end is marked inheritable, and the read end never reaches any child.
    if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return windowsError("pipe", "", GetLastError());
    return ends;
}

// A Job Object that ends its processes when its last handle closes: ours
// closes when the child is done with, or when we end, however we end.
Result<NativeHandle> makeKillOnCloseJob() {
    NativeHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return windowsError("job", "", GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return windowsError("job", "", GetLastError());
    return job;
}

// Starts the child with exactly the three given handles inherited: a handle
// list keeps pipes meant for a concurrently started child out of this one,
// which would otherwise hold them open and delay that child's end of stream.
// With a job, the child starts suspended and joins it before it runs, so
// nothing it starts can escape the job.
Result<NativeHandle> spawn(const std::string& program, bool searchProgram, const std::string& commandLine,
                           HANDLE in, HANDLE out, HANDLE err, bool hideWindow, HANDLE job = nullptr) {
    // SameAsOut passes the same handle as out and err, and two Null streams share one NUL handle,
    // so each handle goes into the list once: in, NUL, NUL becomes in, NUL.
    std::vector<HANDLE> inherited;
    for (HANDLE h : {in, out, err})
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);

    SIZE_T size = 0;
    // Called with no list, this reports the size the list needs; the second call then initialises
    // a buffer of that size.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> listBuf(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return windowsError("fork/exec", program, GetLastError());
    ScopeExit deleteList{[list] { DeleteProcThreadAttributeList(list); }};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return windowsError("fork/exec", program, GetLastError());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = list;

    // With no application name, CreateProcessW takes the program from the command line and runs
    // its own search.
    const std::wstring application = searchProgram ? std::wstring() : toWide(program);
    std::wstring line = toWide(commandLine);
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (hideWindow) flags |= CREATE_NO_WINDOW;
    if (job) flags |= CREATE_SUSPENDED;
    PROCESS_INFORMATION pi{};
    // Inheritance must be on for the handle list to pass anything to the child.
    if (!CreateProcessW(searchProgram ? nullptr : application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, nullptr, &si.StartupInfo, &pi))
        return windowsError("fork/exec", program, GetLastError());
    NativeHandle thread(pi.hThread);
    NativeHandle process(pi.hProcess);
    if (job) {
        if (!AssignProcessToJobObject(job, process.get())) {
            const DWORD e = GetLastError();
            // The child is still suspended, so it is ended before it runs a single instruction
            // outside the job.
            TerminateProcess(process.get(), 1);
            return windowsError("fork/exec", program, e);
        }
        ResumeThread(thread.get());
    }
    return process;
}

// A bare name is left to Windows' own search, which looks in the program's
// folder first; a path names the file exactly.
[[nodiscard]] bool isBareName(const std::string& program) {
    return program.find_first_of("\\/:") == std::string::npos;
}

}  // namespace

Result<Process> startProcess(const ChildCommand& command) {
    auto in = openNul(GENERIC_READ);
    if (!in) return in.error();
    NativeHandle nulOut;
    // One NUL write handle serves both streams when both are Null.
    if (command.out == StdStream::Null || command.err == StdStream::Null) {
        auto nul = openNul(GENERIC_WRITE);
        if (!nul) return nul.error();
        nulOut = std::move(*nul);
    }
    PipeEnds outPipe, errPipe;
    if (command.out == StdStream::Pipe) {
        auto p = makePipe();
        if (!p) return p.error();
        outPipe = std::move(*p);
    }
    if (command.err == StdStream::Pipe) {
        auto p = makePipe();
        if (!p) return p.error();
        errPipe = std::move(*p);
    }
    HANDLE out = command.out == StdStream::Pipe ? outPipe.write.get() : nulOut.get();
    HANDLE err = command.err == StdStream::Pipe ? errPipe.write.get() : command.err == StdStream::SameAsOut ? out : nulOut.get();

    NativeHandle job;
    if (command.ownTree) {
        auto made = makeKillOnCloseJob();
        if (!made) return made.error();
        job = std::move(*made);
    }
    // job.get() is null without ownTree, so spawn neither suspends the child nor assigns it to a
    // job.
    auto child = spawn(command.program, isBareName(command.program), buildCommandLine(command.program, command.args), in->get(), out,
                       err, command.hideWindow, job.get());
    if (!child) return child.error();
    // The write ends close here, so our reads end when the child's do.
    Process p;
    p.handle = std::move(*child);
    // The job lives as long as the Process: once this handle and any copies from processTree are
    // closed, the kill-on-close limit ends the tree.
    p.job = std::move(job);
    p.out.handle = std::move(outPipe.read);
    p.err.handle = std::move(errPipe.read);
    return p;
}

Result<size_t> readPipe(Pipe& pipe, char* buf, size_t n) {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so a request of 3 GiB reads at most 1 GiB and the caller reads
    // again for the rest.
    const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
    if (!ReadFile(pipe.handle.get(), buf, want, &got, nullptr)) {
        const DWORD err = GetLastError();
        // A broken pipe means every write end is closed, which is the end of the stream, so it is
        // reported as 0 bytes.
        if (err == ERROR_BROKEN_PIPE) return size_t{0};
        return windowsError("read", "|0", err);
    }
    return static_cast<size_t>(got);
}

Result<int> waitProcess(Process& process) {
    if (!process.handle) return Error{"wait: process not started"};
    if (WaitForSingleObject(process.handle.get(), INFINITE) != WAIT_OBJECT_0)
        return windowsError("wait", "", GetLastError());
    DWORD code = 0;
    const bool ok = GetExitCodeProcess(process.handle.get(), &code);
    // The error is taken before the handle is closed, because closing it could overwrite the
    // error.
    const DWORD err = GetLastError();
    process.handle.reset();
    if (!ok) return windowsError("wait", "", err);
    // Exit codes above INT_MAX come out negative: 0xC0000005 becomes -1073741819.
    return static_cast<int>(code);
}

Result<ProcessTree> processTree(const Process& process) {
    ProcessTree tree;
    if (!process.job) return tree;
    HANDLE copy = nullptr;
    // A handle of its own lets another thread end the tree even after this Process closes its job
    // handle.
    if (!DuplicateHandle(GetCurrentProcess(), process.job.get(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return windowsError("job", "", GetLastError());
    tree.job.reset(copy);
    return tree;
}

void endProcessTree(const ProcessTree& tree) {
    if (tree.job) TerminateJobObject(tree.job.get(), 1);
}

Result<std::optional<int>> waitProcessFor(Process& process, std::chrono::milliseconds limit) {
    if (!process.handle) return Error{"wait: process not started"};
    // Negative limits become 0, and huge ones stop one short of INFINITE, which would wait without
    // end.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
    const DWORD waited = WaitForSingleObject(process.handle.get(), static_cast<DWORD>(ms));
    if (waited == WAIT_OBJECT_0) {
        auto code = waitProcess(process);
        if (!code) return code.error();
        return std::optional<int>(*code);
    }
    if (waited != WAIT_TIMEOUT) return windowsError("wait", "", GetLastError());
    // The whole tree when it has one, else the child alone.
    if (process.job) TerminateJobObject(process.job.get(), 1);
    else TerminateProcess(process.handle.get(), 1);
    (void)waitProcess(process);
    // The child has been killed and reaped by now; the empty value tells the caller that the limit
    // was reached.
    return std::optional<int>();
}

Result<void> startDetached(const ChildCommand& command) {
    ChildCommand quiet = command;
    quiet.out = StdStream::Null;
    quiet.err = StdStream::Null;
    quiet.ownTree = false;  // a browser or file manager outlives us
    auto child = startProcess(quiet);
    // The Process is dropped at once. Closing its handles does not end the child, and without
    // ownTree there is no job to kill it.
    if (!child) return child.error();
    return {};
}

Result<void> startDetachedCommandLine(const std::string& commandLine, bool hideWindow) {
    auto in = openNul(GENERIC_READ);
    if (!in) return in.error();
    auto out = openNul(GENERIC_WRITE);
    if (!out) return out.error();
    // The program is the text before the first space, as in "explorer /select,x", which gives
    // "explorer". It only names the child in errors, since spawn searches with the whole line.
    const std::string program = commandLine.substr(0, commandLine.find(' '));
    auto child = spawn(program, true, commandLine, in->get(), out->get(), out->get(), hideWindow);
    if (!child) return child.error();
    return {};
}

}  // namespace quorvel
