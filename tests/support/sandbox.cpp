/*
 * Runs the real executable inside a private folder tree and watches it. Sandbox makes the folders,
 * copies the executable and writes an xdg-open script that logs each call. startProgram forks and
 * execs the copy with an environment pointing at those folders. waitForServer polls the files the
 * program writes beside its executable, and waitExit and stopProgram reap the child. ProgramRun's
 * pid is the shared state: it is set to -1 once reaped, so later calls and the destructor then do
 * nothing.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/http_client.h"

// Needed to copy sanitizer settings from the test's own environment.
extern char** environ;

namespace quorvel::test {

namespace fs = std::filesystem;

// Every folder lies under root, so TempDir's cleanup removes them all. The copy in binDir makes
// files the program writes beside its executable land in the test's folder.
Sandbox::Sandbox(const std::string& program) {
    home = root.path + "/home";
    cache = root.path + "/cache";
    config = root.path + "/config";
    tmp = root.path + "/tmp";
    binDir = root.path + "/app";
    fakeBin = root.path + "/fakebin";
    for (const auto& d : {home, cache, config, tmp, binDir, fakeBin}) fs::create_directories(d);
    exe = binDir + "/" + fs::path(program).filename().string();
    fs::copy_file(program, exe);
    openLog = root.path + "/opened.log";
    // Each call appends "<ms since epoch> <first argument>"; only the first argument is recorded.
    const std::string script = "#!/bin/sh\necho \"$(date +%s%3N) $1\" >> '" + openLog + "'\n";
    writeFile(fakeBin + "/xdg-open", script);
    // The script must be executable for the PATH lookup to run it.
    fs::permissions(fakeBin + "/xdg-open", fs::perms::owner_all);
}

// overwrite_existing lets this be called more than once on one sandbox.
void Sandbox::useFakeYtdlp() const {
    const std::string dir = cache + "/quorvel-ytdl";
    fs::create_directories(dir);
    fs::copy_file(QUORVEL_FAKE_YTDLP, dir + "/yt-dlp", fs::copy_options::overwrite_existing);
}

// waitpid after SIGKILL reaps the child, so no zombie is left behind.
ProgramRun::~ProgramRun() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

std::unique_ptr<ProgramRun> startProgram(const Sandbox& box, const std::vector<std::string>& extraEnv,
                                         const std::vector<std::string>& prefix) {
    auto run = std::make_unique<ProgramRun>();
    run->stdoutPath = box.stdoutTarget.empty() ? box.root.path + "/stdout.txt" : box.stdoutTarget;
    run->stderrPath = box.root.path + "/stderr.txt";
    std::vector<std::string> env = {
        "HOME=" + box.home,       "XDG_CACHE_HOME=" + box.cache, "XDG_CONFIG_HOME=" + box.config,
        "TMPDIR=" + box.tmp,      "PATH=" + box.fakeBin + ":/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    // The name includes the '=', so "PATH=/x" replaces the default PATH without touching a
    // variable such as PATHEXT. An entry without '=' gives npos+1 == 0, an empty name, which
    // matches and removes every entry before it.
    for (const auto& e : extraEnv) {
        const auto name = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
        env.push_back(e);
    }
    // Sanitizer settings pass through so sandboxed runs of instrumented builds behave alike.
    for (char** p = environ; *p; ++p) {
        const std::string var = *p;
        if (var.rfind("ASAN_", 0) == 0 || var.rfind("UBSAN_", 0) == 0 || var.rfind("TSAN_", 0) == 0) env.push_back(var);
    }
    // envp points into env, which is not changed after this, so the pointers stay valid in the
    // child.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The default file is truncated on each run; a given target is opened without O_CREAT, so
        // it must already exist.
        const int out = box.stdoutTarget.empty() ? ::open(run->stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                                 : ::open(run->stdoutPath.c_str(), O_RDWR);
        const int err = ::open(run->stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard input is /dev/null, so a program reading it sees end of file at once.
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // waitExit reports 126 when chdir fails and 127 when execve fails.
        if (::chdir(box.root.path.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        // With a prefix, argv[0] is the prefix's first element and the executable comes last.
        // execve does not search PATH, so that element must be a full path.
        for (const auto& p : prefix) argv.push_back(const_cast<char*>(p.c_str()));
        argv.push_back(const_cast<char*>(box.exe.c_str()));
        argv.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // A failed fork stores -1, which every other function treats as no process.
    run->pid = pid;
    return run;
}

bool waitForServer(ProgramRun& run, const Sandbox& box, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string urlFile = box.binDir + "/Quorvel-URL.txt";
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string url = readFile(urlFile);
        const auto colon = url.rfind(':');
        if (colon != std::string::npos && colon + 1 < url.size() && fs::exists(box.binDir + "/Open-Quorvel-Downloader.url")) {
            const auto port = static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
            if (httpGet(port, "/api/status").status == 200) {
                run.port = port;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A normal exit gives its status and a signal gives 128 plus its number, as a shell reports it, so
// SIGKILL gives 137. On timeout pid is kept, so the caller can wait again or stop the program.
int waitExit(ProgramRun& run, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (run.pid > 0) {
        int status = 0;
        const pid_t r = ::waitpid(run.pid, &status, WNOHANG);
        if (r == run.pid) {
            run.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Blocks until the child is reaped.
void stopProgram(ProgramRun& run) {
    if (run.pid > 0) {
        ::kill(run.pid, SIGKILL);
        int status = 0;
        ::waitpid(run.pid, &status, 0);
        run.pid = -1;
    }
}

// A missing log reads as "" and gives no lines.
std::vector<std::string> openedTargets(const Sandbox& box) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(box.openLog));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Binds on loopback only. SO_REUSEADDR keeps a port whose old connections are in TIME_WAIT from
// counting as busy.
bool isPortFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

}  // namespace quorvel::test
