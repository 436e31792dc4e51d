#include "job/runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "job/history.h"
#include "job/zip.h"
#include "platform/paths.h"
#include "platform/unique_handle.h"
#include "tools/compress.h"
#include "tools/download.h"
#include "tools/js_runtime.h"
#include "tools/provision.h"
#include "tools/ytdlp_version.h"

namespace quorvel {

namespace {

constexpr const char* kOutputTemplate = "%(title).80B.%(ext)s";

std::string chooseOutputDir(const startRequest& req) {
    std::string dir = req.OutputDir;
    if (dir.empty()) {
        const auto exe = executablePath();
        dir = exe ? dirName(*exe) : std::string(".");
    }
    if (auto abs = absolutePath(dir)) dir = *abs;
    return dir;
}

// The cookie arguments for every download of the job; an error ends the job.
Result<std::vector<std::string>> chooseCookieArgs(const startRequest& req) {
    if (!req.CookiesFile.empty()) {
        if (!statPath(req.CookiesFile)) return Error{"cookies file not found: " + req.CookiesFile};
        return std::vector<std::string>{"--cookies", req.CookiesFile};
    }
    if (const std::string beside = autoCookiesFile(); !beside.empty()) return std::vector<std::string>{"--cookies", beside};
    if (!req.CookiesFromBrowser.empty()) return std::vector<std::string>{"--cookies-from-browser", req.CookiesFromBrowser};
    return std::vector<std::string>{};
}

// The --js-runtimes value for every download of the job: a runtime found and
// a yt-dlp recent enough to take the option, or "" to leave it out.
std::string chooseJsRuntime(JobClaim& job, const std::string& ytdlpPath) {
    const auto runtime = findJsRuntime();
    if (!runtime) return "";
    auto version = ytdlpVersion(ytdlpPath);
    if (!version) {
        job.addLog("⚠ yt-dlp version unknown: " + version.error().message);
        return "";
    }
    return versionAtLeast(*version, kJsRuntimesSince) ? jsRuntimesValue(*runtime) : "";
}

// Re-encodes fetched into linkDir and returns the path worth keeping.
std::string compressAndChoose(JobClaim& job, const std::string& ffmpegPath, const std::string& fetched,
                              const std::string& linkDir, int64_t idx, const startRequest& req) {
    job.setItem(idx, [](Item& it) {
        it.Status = "compressing";
        it.Progress = 100;
    });
    const std::string base = baseName(fetched);
    job.addLog("🗜 compressing " + base);
    const std::string ext = extension(fetched);
    const std::string stem = base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0
                                 ? base.substr(0, base.size() - ext.size())
                                 : base;
    // Two files of one link may share a stem ("a.webm", "a.mkv").
    std::string target = joinPath(linkDir, stem + ".compressed.mp4");
    for (int n = 2; statPath(target); ++n) target = joinPath(linkDir, stem + " (" + std::to_string(n) + ").compressed.mp4");
    auto compressed =
        compress(CompressRequest{ffmpegPath, fetched, target, req.Crf, req.Preset, req.AudioBr, &job.stopSignal()});
    if (!compressed) {
        (void)removeFile(target);  // what a stopped or failed encoder left
        job.addLog(job.stopSignal().stopped() ? "  compression stopped, kept original" : "  compression failed, kept original");
        return fetched;
    }
    const auto original = statPath(fetched);
    const auto smaller = statPath(*compressed);
    if (!original || !smaller) {
        // Without both sizes there is no telling which is better; the fetched file is the safe choice.
        (void)removeFile(*compressed);
        job.addLog("  compression failed, kept original");
        return fetched;
    }
    if (smaller->size < original->size) {
        (void)removeFile(fetched);
        job.addLog("  ✓ compressed");
        return *compressed;
    }
    (void)removeFile(*compressed);
    job.addLog("  compression was larger, kept original");
    return fetched;
}

void runLinks(JobClaim& job, const std::string& ytdlpPath, const std::string& ffmpegPath, const startRequest& req,
              const std::string& outputDir, const std::string& tempDir) {
    auto cookieArgs = chooseCookieArgs(req);
    if (!cookieArgs) {
        job.fail(cookieArgs.error().message);
        return;
    }

    const std::string jsRuntime = chooseJsRuntime(job, ytdlpPath);
    if (ffmpegPath.empty()) job.addLog("⚠ ffmpeg not found: merged formats are skipped, only single-file formats are fetched");

    StopSignal& stop = job.stopSignal();
    std::atomic<bool> stopNoted{false};
    auto noteStop = [&] {
        if (!stopNoted.exchange(true)) job.addLog("■ stopped");
    };

    // One link from its start to its kept files (none when it failed or was stopped).
    auto fetchLink = [&](size_t i) -> std::vector<std::string> {
        const auto idx = static_cast<int64_t>(i);
        const std::string& url = req.URLs[i];
        job.setItem(idx, [](Item& it) {
            it.Status = "downloading";
            it.Progress = 0;
        });
        job.addLog("▶ " + url);

        // Each link gets its own folder: two videos of the same title must not
        // find each other's file.
        const std::string linkDir = joinPath(tempDir, std::to_string(i));
        Result<Fetched> fetched = Error{};
        if (auto made = createDirectories(linkDir, 0755); !made) {
            fetched = made.error();
        } else {
            const ToolSink sink{
                [&job, idx](const LinkProgress& p) {
                    job.setItem(idx, [&p](Item& it) {
                        it.Progress = p.percent;
                        it.Speed = p.speed;
                        it.Size = p.size;
                        it.Eta = p.eta;
                    });
                },
                [&job](const std::string& line) { job.addLog(line); },
            };
            fetched = download(DownloadRequest{ytdlpPath, url, linkDir, kOutputTemplate, req.Resolution, req.Format,
                                               *cookieArgs, ffmpegPath, jsRuntime, &stop},
                               sink);
        }
        if (!fetched && stop.stopped()) {
            noteStop();  // the item is among the unfinished ones below
            return {};
        }
        if (!fetched) {
            const std::string text = fetched.error().message;
            job.setItem(idx, [&text](Item& it) {
                it.Status = "error";
                it.Error = text;
                it.Speed = 0;
                it.Eta = -1;
            });
            job.addLog("✖ failed: " + text);
            return {};
        }
        // A page with several videos, or a playlist, gives several files: all are kept, in order.
        std::vector<std::string> kept;
        for (const std::string& file : fetched->files) {
            if (fetched->files.size() > 1) job.addLog("🎞 " + baseName(file));
            std::string keep = file;
            // After a stop, what was fetched is kept as it came.
            if (req.Compress && !ffmpegPath.empty() && !stop.stopped())
                keep = compressAndChoose(job, ffmpegPath, keep, linkDir, idx, req);
            kept.push_back(std::move(keep));
        }
        uint64_t size = 0;
        for (const auto& f : kept)
            if (auto st = statPath(f)) size += st->size;
        // Done with what arrived; an error beside it says that part did not.
        if (!fetched->error.empty()) job.addLog("⚠ not everything arrived: " + fetched->error);
        job.setItem(idx, [&kept, size, &fetched](Item& it) {
            it.Status = "done";
            it.Progress = 100;
            it.Error = fetched->error;
            it.File = kept.front();
            it.Speed = 0;
            it.Size = static_cast<double>(size);
            it.Eta = 0;
        });
        return kept;
    };

    // Links are taken in order by up to `parallel` workers; the archive keeps
    // the order of the request whatever order they finish in.
    std::vector<std::vector<std::string>> perLink(req.URLs.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < req.URLs.size();) {
            if (stop.stopped()) {
                noteStop();
                return;
            }
            perLink[i] = fetchLink(i);
        }
    };
    const size_t workers = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(req.Parallel, 1)), req.URLs.size());
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (size_t w = 1; w < workers; ++w) {
            try {
                threads.emplace_back([&] {
                    try {
                        work();
                    } catch (...) {
                        // A worker's failure costs its links only; the job goes on.
                    }
                });
            } catch (const std::system_error&) {
                break;  // fewer workers, same job
            }
        }
        work();
        for (auto& t : threads) t.join();
    }
    std::vector<std::string> kept;
    for (auto& files : perLink)
        for (auto& f : files) kept.push_back(std::move(f));

    if (stop.stopped()) {
        noteStop();
        job.cancelUnfinished();
    }
    if (kept.empty() || stop.exiting()) {
        // Nothing fetched before a stop is the stop's doing, not the links'.
        job.fail(stop.stopped() ? "stopped" : "no videos were downloaded");
        return;
    }

    const std::string archive = joinPath(outputDir, req.ZipName);
    job.addLog("📦 zipping → " + archive);
    if (auto zipped = makeZip(archive, kept); !zipped) {
        job.fail("zip failed: " + zipped.error().message);
        job.addLog("✖ " + zipped.error().message);
        return;
    }
    job.finish(archive);
    job.addLog("✅ done: " + archive);
}

// Everything but the history; a failure ends in the state, never thrown.
void runSteps(JobClaim& claim, const std::string& ytdlpPath, const std::string& ffmpegPath, const startRequest& req) {
    try {
        const std::string outputDir = chooseOutputDir(req);
        if (auto made = createDirectories(outputDir, 0755); !made) {
            claim.fail("cannot create output folder: " + made.error().message);
            return;
        }
        claim.setOutputDir(outputDir);

        auto tempDir = makeUniqueTempDir("quorvel_");
        if (!tempDir) {
            claim.fail(tempDir.error().message);
            return;
        }
        ScopeExit removeTemp{[&] { (void)removeAll(*tempDir); }};
        runLinks(claim, ytdlpPath, ffmpegPath, req, outputDir, *tempDir);
    } catch (const std::exception& e) {
        claim.fail(std::string("internal error: ") + e.what());
    } catch (...) {
        claim.fail("internal error");
    }
}

// The job's end into the history, before the claim ends: by the time a poll
// shows the job finished, the history says so too.
void recordEnd(JobClaim& job, const std::string& historyId) {
    if (historyId.empty()) return;
    const JobSnapshot end = job.snapshot();
    const StopSignal& stop = job.stopSignal();
    const bool anyDone =
        end.Items && std::any_of(end.Items->begin(), end.Items->end(), [](const Item& i) { return i.Status == "done"; });
    const char* status = stop.exiting() ? "interrupted" : stop.stopped() ? "stopped" : anyDone ? "done" : "failed";
    if (auto written = jobHistory().recordEnd(historyId, end, status); !written)
        job.addLog("⚠ could not write the history: " + written.error().message);
}

}  // namespace

void runJob(JobClaim claim, std::string ytdlpPath, std::string ffmpegPath, startRequest req, std::string historyId) {
    runSteps(claim, ytdlpPath, ffmpegPath, req);
    recordEnd(claim, historyId);
}

StartOutcome startJob(startRequest req) {
    auto claim = jobState.tryClaim();
    if (!claim) return {StartOutcome::AlreadyRunning, {}};

    auto ytdlp = ensureYtdlp();
    if (!ytdlp) return {StartOutcome::Failed, "yt-dlp setup failed: " + ytdlp.error().message};
    // Merging video and audio needs ffmpeg too, so it is looked for whatever the request.
    std::string ffmpeg = findFfmpeg();
    if (ffmpeg.empty() && req.Compress) return {StartOutcome::Failed, "ffmpeg not found (needed for compression)"};

    // Begun before the answer goes out, so the first poll already shows this job.
    claim->begin(req);
    auto recorded = jobHistory().recordStart(req);
    if (!recorded.written) claim->addLog("⚠ could not write the history: " + recorded.written.error().message);
    try {
        std::thread(runJob, std::move(*claim), std::move(*ytdlp), std::move(ffmpeg), std::move(req), recorded.id)
            .detach();
    } catch (const std::exception& e) {
        (void)jobHistory().recordEnd(recorded.id, jobState.snapshot(), "failed");
        return {StartOutcome::Failed, std::string("cannot start job: ") + e.what()};
    }
    return {};
}

}  // namespace quorvel
