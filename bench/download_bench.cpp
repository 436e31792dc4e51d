// The cost of the download step itself: the stand-in downloader writes
// LINES progress lines and LINES message lines (each flushed on its own, as
// yt-dlp does), once into /dev/null and once through `download`, which turns
// every progress line into a setItem and every message into an addLog.
// Goal: download time / stand-in time < 1.5. The two are timed in turns; the
// ratio is given for the fastest runs (the least disturbed on a shared
// machine) and for the medians. On a busy machine wall time mostly measures
// the neighbours, so processor time is reported too (medians): the stand-in's
// alone, the stand-in's when writing into the pipes, and this process's
// during `download` (its reader threads); "CPU ratio" is (stand-in in pipes +
// ours) / stand-in alone. Last, this process's peak resident memory during
// `download` (Linux: VmHWM after resetting it).
//
// Usage: bench_download [LINES (200000)] [RUNS (5)]
// Results go to standard error; standard output, where addLog echoes every
// message, is sent to /dev/null.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/times.h>
#include <unistd.h>

#include "job/job_state.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/download.h"
#include "tools/ytdlp_command.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Kibibytes from a line of /proc/self/status such as "VmHWM:  1234 kB".
long statusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Processor seconds of the children waited for so far.
double childrenCpu() {
    tms t{};
    ::times(&t);
    return static_cast<double>(t.tms_cutime + t.tms_cstime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (!std::freopen("/dev/null", "w", stdout)) return 1;

    auto work = makeUniqueTempDir("quorvel_bench_");
    if (!work) {
        std::fprintf(stderr, "%s\n", work.error().message.c_str());
        return 1;
    }
    const std::string fake = QUORVEL_FAKE_YTDLP;
    std::fprintf(stderr, "%ld progress + %ld message lines, median of %d runs\n", lines, lines, runs);
    std::fprintf(stderr, "%-16s %22s %22s %14s %28s %9s %9s\n", "progress on", "stand-in s (min/med)",
                 "download s (min/med)", "ratio (min/med)", "CPU s (alone/in pipes/ours)", "CPU ratio", "peak MiB");

    for (const char* stream : {"out", "err"}) {
        const std::string link = "fake:ok?size=0&progress=" + std::to_string(lines) +
                                 "&messages=" + std::to_string(lines) + "&stream=" + stream;
        const DownloadRequest request{fake, link, *work, "%(title).80B.%(ext)s", "best", "mp4", {}, ""};
        const auto args = ytdlpArgs(request);
        std::vector<double> alone, stepped, cpu, childAlone, childPiped;
        long peakKiB = 0;
        for (int i = 0; i < runs; ++i) {
            double c = childrenCpu();
            auto t0 = Clock::now();
            if (auto r = runProcess(ChildCommand{fake, args, StdStream::Null, StdStream::Null, true}); !r) {
                std::fprintf(stderr, "stand-in: %s\n", r.error().message.c_str());
                return 1;
            }
            alone.push_back(seconds(t0));
            childAlone.push_back(childrenCpu() - c);

            // Reports go to a job's item and log, as in a real job.
            auto job = jobState.tryClaim();
            startRequest one;
            one.URLs = {link};
            job->begin(one);
            const ToolSink sink{
                [&job](const LinkProgress& p) {
                    job->setItem(0, [&p](Item& it) {
                        it.Progress = p.percent;
                        it.Speed = p.speed;
                        it.Size = p.size;
                        it.Eta = p.eta;
                    });
                },
                [&job](const std::string& line) { job->addLog(line); },
            };
            resetPeak();
            const std::clock_t c0 = std::clock();
            c = childrenCpu();
            t0 = Clock::now();
            auto r = download(request, sink);
            stepped.push_back(seconds(t0));
            cpu.push_back(static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
            childPiped.push_back(childrenCpu() - c);
            peakKiB = std::max(peakKiB, statusKiB("VmHWM"));
            if (!r) {
                std::fprintf(stderr, "download: %s\n", r.error().message.c_str());
                return 1;
            }
        }
        const double aMin = *std::min_element(alone.begin(), alone.end());
        const double dMin = *std::min_element(stepped.begin(), stepped.end());
        const double aMed = median(alone), dMed = median(stepped);
        const double cAlone = median(childAlone), cPiped = median(childPiped), cOurs = median(cpu);
        std::fprintf(stderr, "%-16s %10.3f / %-9.3f %10.3f / %-9.3f %6.2f / %-5.2f %8.2f / %5.2f / %-5.2f %9.2f %9.1f\n",
                     std::string(stream) == "out" ? "standard output" : "standard error", aMin, aMed, dMin, dMed,
                     dMin / aMin, dMed / aMed, cAlone, cPiped, cOurs, (cPiped + cOurs) / cAlone,
                     static_cast<double>(peakKiB) / 1024.0);
    }
    (void)removeAll(*work);
    return 0;
}
