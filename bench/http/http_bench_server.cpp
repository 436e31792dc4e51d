// Serves the real routes on 127.0.0.1 for load measurements.
//   --port N            listen there (0, the default, lets the system choose)
//   --writes-per-second N   a writer thread calls addLog and setItem N times each per second
//   --zip PATH          a finished job whose archive is PATH
// Prints "port N" on standard error once listening; with a writer, also the
// writes done in each second ("writes N"). The log echo goes to standard output.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "job/job_state.h"
#include "platform/console.h"
#include "platform/descriptor_limit.h"
#include "platform/paths.h"
#include "web/router.h"
#include "web/server.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 12;

// A running job, or with zipPath a finished one (its claim given up).
JobClaim prepareJob(const std::string& zipPath) {
    auto claim = jobState.tryClaim();
    startRequest req;
    for (int i = 0; i < kItems; ++i) req.URLs.push_back("https://www.youtube.com/watch?v=bench" + std::to_string(i));
    if (!zipPath.empty()) {
        req.ZipName = baseName(zipPath);
        req.OutputDir = dirName(zipPath);
    }
    claim->begin(req);
    if (!zipPath.empty()) claim->finish(zipPath, req.ZipName);
    return std::move(*claim);
}

// Paced in 1 ms slices so the load is even, as a real download's progress lines are.
[[noreturn]] void runWriter(JobClaim job, long perSecond) {
    auto next = Clock::now();
    auto secondStart = next;
    long doneThisSecond = 0;
    long n = 0;
    const long perSlice = std::max(1L, perSecond / 1000);
    for (;;) {
        for (long i = 0; i < perSlice; ++i, ++n) {
            const double progress = static_cast<double>(n % 1000) / 10.0;
            job.addLog("[download]  " + std::to_string(progress) + "% of ~ 131.42MiB at  4.51MiB/s ETA 00:27 (frag " +
                            std::to_string(n % 97) + "/97)");
            job.setItem(n % kItems, [&](Item& item) {
                item.Status = "downloading";
                item.Progress = progress;
            });
        }
        doneThisSecond += perSlice;
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        if (Clock::now() - secondStart >= std::chrono::seconds(1)) {
            std::fprintf(stderr, "writes %ld\n", doneThisSecond);
            secondStart += std::chrono::seconds(1);
            doneThisSecond = 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    prepareConsole();
    const auto descriptorLimit = raiseDescriptorLimit();
    long port = 0, perSecond = 0;
    std::string zipPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--port") port = std::atol(argv[i + 1]);
        else if (flag == "--writes-per-second") perSecond = std::atol(argv[i + 1]);
        else if (flag == "--zip") zipPath = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown flag %s\n", argv[i]);
            return 2;
        }
    }
    std::optional<JobClaim> job(prepareJob(zipPath));
    if (!zipPath.empty()) job.reset();
    Router router;
    registerRoutes(router);
    auto listener = openListener("127.0.0.1", static_cast<uint16_t>(port));
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().message.c_str());
        return 1;
    }
    std::fprintf(stderr, "port %u\n", static_cast<unsigned>(listenerPort(**listener)));
    if (perSecond > 0 && job) std::thread(runWriter, std::move(*job), perSecond).detach();
    const auto served = serve(**listener, router, serverLimitsFor(descriptorLimit));
    std::fprintf(stderr, "%s\n", served ? "" : served.error().message.c_str());
    return 1;
}
