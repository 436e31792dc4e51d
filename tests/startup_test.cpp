/*
 * Exercises the program's start-up from outside. Each test starts it through startProgram in a
 * Sandbox, then checks what it leaves behind: the address banner on standard output, the URL text
 * file, the shortcut file, the browser call recorded by openedTargets, and the exit code and
 * stderr line when listening fails. Helpers can run the program inside a private network namespace
 * through unshare, optionally after a Python prelude that occupies ports. Other helpers poll for
 * the shortcut file, or duplicate the running program's listening socket with pidfd_getfd and shut
 * it down. Tests that need namespaces or pidfd access skip themselves when the host refuses these.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher/banner.h"
#include "support/http_client.h"
#include "support/sandbox.h"

using namespace quorvel::test;
using quorvel::bannerText;

namespace {

// Wall-clock milliseconds since the epoch, on the same scale as the number at the front of each
// openedTargets entry, which the browser test subtracts from it.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Other tests running alongside start the program too and may hold 8467 for a
// moment; in a private network namespace the port is this test's alone.
// `prelude`, when given, is Python that runs first and then execs the program.
std::unique_ptr<ProgramRun> startInOwnNetwork(const Sandbox& box, const std::string& prelude = "") {
    // With no prelude, unshare -n runs the program straight away in a fresh network namespace.
    if (prelude.empty()) return startProgram(box, {}, {"/usr/bin/unshare", "-n"});
    // The script execs whatever path arrives as its first argument, so any socket the prelude
    // opened and marked inheritable is still open, and still bound, inside the program's
    // namespace.
    const std::string script = "import os, socket, sys\n" + prelude + "os.execv(sys.argv[1], [sys.argv[1]])\n";
    return startProgram(box, {}, {"/usr/bin/unshare", "-n", "/usr/bin/python3", "-c", script});
}

// The shortcut file is the last thing start-up writes.
bool waitForShortcut(const Sandbox& box) {
    // Polls every 10 ms for at most 1000 rounds, so it gives up after roughly ten seconds.
    for (int i = 0; i < 1000 && !exists(box.binDir + "/Open-Quorvel-Downloader.url"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Checked once more after the loop so a file that appears during the last sleep still counts;
    // callers read false as "the namespace was refused".
    return exists(box.binDir + "/Open-Quorvel-Downloader.url");
}

// Takes a copy of the program's listening socket (pidfd_getfd) and shuts it
// down, which ends the program's blocked accept with an error. False when this
// kernel or this user may not reach into the other process.
bool shutDownListenerOf(int pid, uint16_t port) {
    // Fails on kernels without pidfd_open or when the process is already gone, and the function
    // then reports false.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    bool done = false;
    // Each name in /proc/<pid>/fd is a descriptor number in the other process; pidfd_getfd copies
    // it into this one, and any entry that can't be copied is skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int theirs = std::stoi(entry.path().filename().string());
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, theirs, 0));
        if (fd < 0) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t optLength = sizeof listening;
        // Only an IPv4 socket bound to the given port and in the listening state matches; sockets
        // accepted on that port report SO_ACCEPTCONN as zero and are left alone.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLength) == 0 && listening) {
            // shutdown acts on the socket both processes share, so the program's blocked accept
            // fails; closing only this copy would not disturb it.
            done = ::shutdown(fd, SHUT_RDWR) == 0;
        }
        ::close(fd);
    }
    ::close(pidfd);
    // Holds the outcome of the last matching shutdown, and stays false when no descriptor matched.
    return done;
}

}  // namespace

// Each line is cut at a '\n', so text after the final newline would never become a line; the
// ends-with-newline check covers that.
TEST(Startup, BannerIsFourteenLinesWithTheAddressOnTheSixth) {
    const std::string text = bannerText("http://127.0.0.1:8467");
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(lines[0], "");
    // The second line is two spaces and 46 '=' signs; lines[5] is the sixth line, the address
    // indented by four spaces.
    EXPECT_EQ(lines[1], "  " + std::string(46, '='));
    EXPECT_EQ(lines[5], "    http://127.0.0.1:8467");
    EXPECT_EQ(lines[13], "");
}

TEST(Startup, BannerFilesAndBrowserAgreeOnTheAddress) {
    Sandbox box;
    const long long started = nowMs();
    auto run = startProgram(box);
    // waitForServer fills run->port, and every expected address is built from it.
    ASSERT_TRUE(waitForServer(*run, box));
    const std::string address = "http://127.0.0.1:" + std::to_string(run->port);

    EXPECT_EQ(readFile(box.binDir + "/Quorvel-URL.txt"), address);
    EXPECT_EQ(readFile(box.binDir + "/Open-Quorvel-Downloader.url"), "[InternetShortcut]\r\nURL=" + address + "\r\n");
    // Masks off everything but the permission bits, which must be exactly rw-r--r--.
    EXPECT_EQ(std::filesystem::status(box.binDir + "/Quorvel-URL.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    std::vector<std::string> opened;
    // The browser call can come well after the server answers, so this polls for up to about ten
    // seconds.
    for (int i = 0; i < 1000 && opened.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        opened = openedTargets(box);
    }
    ASSERT_EQ(opened.size(), 1u);
    // An entry is "<milliseconds> <address>"; the part before the first space is the moment of the
    // call.
    const auto space = opened[0].find(' ');
    EXPECT_EQ(opened[0].substr(space + 1), address);
    // The browser must not be opened until at least 600 ms after the test started the program.
    EXPECT_GE(std::stoll(opened[0].substr(0, space)) - started, 600);
    EXPECT_EQ(readFile(run->stdoutPath), bannerText(address));
    EXPECT_EQ(readFile(run->stderrPath), "");
}

TEST(Startup, PrefersPort8467WhenFree) {
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not available";
    Sandbox box;
    auto run = startInOwnNetwork(box);
    if (!waitForShortcut(box)) GTEST_SKIP() << "network namespaces refused here: " << readFile(run->stderrPath);
    // The URL file holds the bare address with no trailing newline.
    EXPECT_EQ(readFile(box.binDir + "/Quorvel-URL.txt"), "http://127.0.0.1:8467");
    EXPECT_EQ(readFile(box.binDir + "/Quorvel-URL.txt").size(), 21u);
    // 47 bytes is "[InternetShortcut]\r\n" (20) plus "URL=" (4) plus the 21-byte address plus
    // "\r\n" (2).
    EXPECT_EQ(readFile(box.binDir + "/Open-Quorvel-Downloader.url").size(), 47u);
}

TEST(Startup, BusyPreferredPortFallsBackToAChosenOne) {
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not available";
    Sandbox box;
    auto run = startInOwnNetwork(
        box, "s = socket.socket(); s.bind(('127.0.0.1', 8467)); s.listen(); s.set_inheritable(True)\n");
    if (!waitForShortcut(box)) GTEST_SKIP() << "network namespaces refused here: " << readFile(run->stderrPath);
    const std::string address = readFile(box.binDir + "/Quorvel-URL.txt");
    // rfind with position 0 is a prefix test: the address must still be on 127.0.0.1.
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    EXPECT_NE(address, "http://127.0.0.1:8467");
    std::string out;
    // Standard output may still be filling when the shortcut appears, so this waits until it is as
    // long as the expected banner.
    for (int i = 0; i < 1000 && out.size() < bannerText(address).size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = readFile(run->stdoutPath);
    }
    EXPECT_EQ(out, bannerText(address));
}

TEST(Startup, SecondCopyGetsAnotherPortAndTheFirstKeepsServing) {
    Sandbox box;
    auto first = startProgram(box);
    ASSERT_TRUE(waitForServer(*first, box));
    Sandbox box2;
    // The second sandbox runs a byte copy of the first sandbox's executable in place of its own.
    std::filesystem::remove(box2.exe);
    std::filesystem::copy_file(box.exe, box2.exe);
    auto second = startProgram(box2);
    ASSERT_TRUE(waitForServer(*second, box2));
    // Both copies share the host network, so the second can't take the port the first already
    // holds.
    EXPECT_NE(first->port, second->port);
    EXPECT_EQ(httpGet(first->port, "/api/status").status, 200);
    EXPECT_EQ(httpGet(second->port, "/api/status").status, 200);
}

TEST(Startup, ListenerFailureWritesOneLineWaitsAndExitsWithOne) {
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not available";
    Sandbox box;
    // In a private network namespace whose only ephemeral port is 8467, held
    // by an inherited listener, both probes fail and so does the real listen.
    const auto started = std::chrono::steady_clock::now();
    auto run = startInOwnNetwork(box,
                                 "open('/proc/sys/net/ipv4/ip_local_port_range', 'w').write('8467 8467')\n"
                                 "s = socket.socket(); s.bind(('127.0.0.1', 8467)); s.listen(); s.set_inheritable(True)\n");
    // Waits up to 15 s, which leaves room for the program's pause before it exits.
    const int code = waitExit(*run, 15000);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Skips only when neither the error text nor exit code 1 shows up, since either one shows the
    // program really ran in the namespace.
    if (readFile(run->stderrPath).find("cannot start server") == std::string::npos && code != 1)
        GTEST_SKIP() << "network namespaces refused here: " << readFile(run->stderrPath);
    EXPECT_EQ(code, 1);
    // 4900 ms rather than 5000 allows for clock granularity around the program's wait before
    // exiting.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_EQ(readFile(run->stdoutPath), "");
    const std::string err = readFile(run->stderrPath);
    EXPECT_EQ(err.rfind("cannot start server: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(err.back(), '\n');
    // The URL file is written before the failing listen, while the shortcut and the browser call
    // come only after a successful one.
    EXPECT_EQ(readFile(box.binDir + "/Quorvel-URL.txt"), "http://127.0.0.1:8467");
    EXPECT_FALSE(exists(box.binDir + "/Open-Quorvel-Downloader.url"));
    EXPECT_TRUE(openedTargets(box).empty());
}

TEST(Startup, ListenerFailingWhileServingIsReportedWithANonZeroExit) {
    Sandbox box;
    auto run = startProgram(box);
    ASSERT_TRUE(waitForServer(*run, box));
    if (!shutDownListenerOf(run->pid, run->port)) GTEST_SKIP() << "pidfd_getfd is not available or not permitted here";
    const int code = waitExit(*run, 10000);
    EXPECT_EQ(code, 1);
    const std::string err = readFile(run->stderrPath);
    // The accept error must be reported as one line with this prefix, and the exit code must be 1.
    EXPECT_EQ(err.rfind("server stopped: accept: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Startup, UnwritableShortcutFilesAreIgnored) {
    Sandbox box;
    // Folders in the way make both writes fail, even for root.
    std::filesystem::create_directory(box.binDir + "/Quorvel-URL.txt");
    std::filesystem::create_directory(box.binDir + "/Open-Quorvel-Downloader.url");
    auto run = startProgram(box);
    std::string out;
    // Waits until standard output holds at least 400 bytes, which is taken to cover the whole
    // banner.
    for (int i = 0; i < 1000 && out.size() < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = readFile(run->stdoutPath);
    }
    const auto pos = out.find("http://127.0.0.1:");
    ASSERT_NE(pos, std::string::npos) << out;
    const auto port = static_cast<uint16_t>(std::stoi(out.substr(pos + 17)));
    EXPECT_EQ(httpGet(port, "/api/status").status, 200);
    EXPECT_EQ(readFile(run->stderrPath), "");
    // The browser is still opened even though neither file could be written.
    for (int i = 0; i < 1000 && openedTargets(box).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openedTargets(box).size(), 1u);
}
