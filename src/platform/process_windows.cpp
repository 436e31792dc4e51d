#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/process_windows.h"
#include "platform/win_text.h"

namespace quorvel {

Pipe::Pipe(Pipe&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
Pipe& Pipe::operator=(Pipe&& other) noexcept {
    if (this != &other) {
        if (handle) CloseHandle(handle);
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}
Pipe::~Pipe() {
    if (handle) CloseHandle(handle);
}

Process::Process(Process&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), out(std::move(other.out)), err(std::move(other.err)) {}
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (handle) CloseHandle(handle);
        handle = std::exchange(other.handle, nullptr);
        out = std::move(other.out);
        err = std::move(other.err);
    }
    return *this;
}
Process::~Process() {
    if (handle) CloseHandle(handle);
}

namespace {

struct OwnedHandle {
    HANDLE h = nullptr;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : h(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            if (h) CloseHandle(h);
            h = std::exchange(other.h, nullptr);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (h) CloseHandle(h);
    }
    HANDLE release() { return std::exchange(h, nullptr); }
};

Result<OwnedHandle> openNul(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return windowsError("open", "NUL", GetLastError());
    return OwnedHandle(h);
}

struct PipeEnds {
    OwnedHandle read;   // ours, never inherited
    OwnedHandle write;  // the child's
};

Result<PipeEnds> makePipe() {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 64 * 1024)) return windowsError("pipe", "", GetLastError());
    PipeEnds ends{OwnedHandle(r), OwnedHandle(w)};
    if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return windowsError("pipe", "", GetLastError());
    return ends;
}

// Starts the child with exactly the three given handles inherited: a handle
// list keeps pipes meant for a concurrently started child out of this one,
// which would otherwise hold them open and delay that child's end of stream.
Result<OwnedHandle> spawn(const std::string& program, bool searchProgram, const std::string& commandLine,
                          HANDLE in, HANDLE out, HANDLE err, bool hideWindow) {
    std::vector<HANDLE> inherited;
    for (HANDLE h : {in, out, err})
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> listBuf(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return windowsError("fork/exec", program, GetLastError());
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST l;
        ~ListGuard() { DeleteProcThreadAttributeList(l); }
    } guard{list};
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

    const std::wstring application = searchProgram ? std::wstring() : toWide(program);
    std::wstring line = toWide(commandLine);
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (hideWindow) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(searchProgram ? nullptr : application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, nullptr, &si.StartupInfo, &pi))
        return windowsError("fork/exec", program, GetLastError());
    CloseHandle(pi.hThread);
    return OwnedHandle(pi.hProcess);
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
    OwnedHandle nulOut;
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
    HANDLE out = command.out == StdStream::Pipe ? outPipe.write.h : nulOut.h;
    HANDLE err = command.err == StdStream::Pipe ? errPipe.write.h : command.err == StdStream::SameAsOut ? out : nulOut.h;

    auto child = spawn(command.program, isBareName(command.program), buildCommandLine(command.program, command.args), in->h, out,
                       err, command.hideWindow);
    if (!child) return child.error();
    // The write ends close here, so our reads end when the child's do.
    Process p;
    p.handle = child->release();
    p.out.handle = outPipe.read.release();
    p.err.handle = errPipe.read.release();
    return p;
}

Result<size_t> readPipe(Pipe& pipe, char* buf, size_t n) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
    if (!ReadFile(pipe.handle, buf, want, &got, nullptr)) {
        const DWORD err = GetLastError();
        if (err == ERROR_BROKEN_PIPE) return size_t{0};
        return windowsError("read", "|0", err);
    }
    return static_cast<size_t>(got);
}

Result<int> waitProcess(Process& process) {
    if (!process.handle) return Error{"wait: process not started"};
    if (WaitForSingleObject(process.handle, INFINITE) != WAIT_OBJECT_0)
        return windowsError("wait", "", GetLastError());
    DWORD code = 0;
    const bool ok = GetExitCodeProcess(process.handle, &code);
    const DWORD err = GetLastError();
    CloseHandle(std::exchange(process.handle, nullptr));
    if (!ok) return windowsError("wait", "", err);
    return static_cast<int>(code);
}

Result<std::optional<int>> waitProcessFor(Process& process, std::chrono::milliseconds limit) {
    if (!process.handle) return Error{"wait: process not started"};
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
    const DWORD waited = WaitForSingleObject(process.handle, static_cast<DWORD>(ms));
    if (waited == WAIT_OBJECT_0) {
        auto code = waitProcess(process);
        if (!code) return code.error();
        return std::optional<int>(*code);
    }
    if (waited != WAIT_TIMEOUT) return windowsError("wait", "", GetLastError());
    TerminateProcess(process.handle, 1);
    (void)waitProcess(process);
    return std::optional<int>();
}

Result<void> startDetached(const ChildCommand& command) {
    ChildCommand quiet = command;
    quiet.out = StdStream::Null;
    quiet.err = StdStream::Null;
    auto child = startProcess(quiet);
    if (!child) return child.error();
    return {};
}

Result<void> startDetachedCommandLine(const std::string& commandLine, bool hideWindow) {
    auto in = openNul(GENERIC_READ);
    if (!in) return in.error();
    auto out = openNul(GENERIC_WRITE);
    if (!out) return out.error();
    const std::string program = commandLine.substr(0, commandLine.find(' '));
    auto child = spawn(program, true, commandLine, in->h, out->h, out->h, hideWindow);
    if (!child) return child.error();
    return {};
}

}  // namespace quorvel
