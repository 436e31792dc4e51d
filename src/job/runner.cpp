#include "job/runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "job/cookie_args.h"
#include "job/history.h"
#include "job/zip.h"
#include "platform/paths.h"
#include "platform/unique_name.h"
#include "platform/unique_handle.h"
#include "tools/compress.h"
#include "tools/download.h"
#include "tools/js_runtime.h"
#include "tools/provision.h"
#include "tools/ytdlp_command.h"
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

// What every download of the job is given for sites that pose JavaScript
// challenges: a runtime new enough for yt-dlp ("" for none) and whether it
// must fetch its solver. yt-dlp before kJsRuntimesSince takes neither option.
struct ChallengeTools {
    std::string jsRuntime;  // the --js-runtimes value
    bool remoteSolver = false;
};

ChallengeTools chooseChallengeTools(JobClaim& job, const std::string& ytdlpPath, bool usesCookies) {
    ChallengeTools tools;
    auto version = ytdlpVersion(ytdlpPath);
    if (!version) job.addLog("⚠ yt-dlp version unknown: " + version.error().message);
    if (version && versionAtLeast(*version, kJsRuntimesSince)) {
        const JsRuntimeChoice runtime = chooseJsRuntime();
        if (runtime.usable) tools.jsRuntime = jsRuntimesValue(*runtime.usable);
        else if (runtime.shown) job.addLog("⚠ " + describeJsRuntime(*runtime.shown) + ": yt-dlp is not given it");
        tools.remoteSolver = !ytdlpCarriesSolver(ytdlpPath);
    }
    if (usesCookies && tools.jsRuntime.empty())
        job.addLog("⚠ no JavaScript runtime for yt-dlp: sites that need a login also need one (deno 2.3 or node 22 or newer)");
    return tools;
}

MediaChoice mediaChoice(const startRequest& req) {
    return MediaChoice{req.AudioOnly, req.AudioFormat, req.Subtitles, req.SubLangs, req.AutoSubs, req.CoverAndDetails};
}

// One line each for the parts of the choice this job can't honour as asked.
void noteMediaLimits(JobClaim& job, const startRequest& req, bool haveFfmpeg) {
    const MediaChoice media = mediaChoice(req);
    if (media.audioOnly && !haveFfmpeg)
        job.addLog("⚠ ffmpeg not found: audio comes in its own container; converting to mp3 or m4a needs ffmpeg");
    if (media.audioOnly && req.Compress) job.addLog("audio is not re-encoded");
    if (media.audioOnly && media.subtitles == "embed") job.addLog("audio files take no subtitles: none are fetched");
    if (!media.audioOnly && media.subtitles == "embed" && !haveFfmpeg)
        job.addLog("⚠ ffmpeg not found: subtitles can't be put into the videos");
    if (media.coverAndDetails && !haveFfmpeg)
        job.addLog("⚠ ffmpeg not found: cover and details can't be written into the files");
    if (media.coverAndDetails && haveFfmpeg && !coverFits(media, req.Format))
        job.addLog(media.audioOnly ? "the cover goes into m4a and mp3 files only: these are kept without one"
                                   : "a webm can't hold a cover: the videos are kept without one");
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
        job.addLog(job.stopSignal().stopped() ? "  compression stopped, kept original"
                                              : "  compression failed, kept original: " + compressed.error().message);
        return fetched;
    }
    const auto original = statPath(fetched);
    const auto smaller = statPath(*compressed);
    if (!original || !smaller) {
        // Without both sizes there is no telling which is better; the fetched file is the safe choice.
        (void)removeFile(*compressed);
        job.addLog("  compression failed, kept original: " + (original ? smaller : original).error().message);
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

// The files of one link that ended done, in the order they came.
struct LinkFiles {
    size_t link = 0;
    std::vector<std::string> files;
};

// Where the fetched files go when the archive can't be written: a new folder
// beside where it should have been, named after it ("videos", "videos (2)",
// ...), each file under its entry name. Gives the folders that now hold them
// (the work folder too when some could not leave it); fetched files are never
// lost, and an item whose file is gone says so.
std::vector<std::string> keepFetchedFiles(JobClaim& job, const std::string& archive, const std::string& tempDir,
                                          const std::vector<LinkFiles>& links, const std::string& zipError,
                                          bool& keepWorkFolder) {
    std::vector<std::string> sources;
    for (const auto& l : links) sources.insert(sources.end(), l.files.begin(), l.files.end());
    const std::vector<std::string> names = zipEntryNames(sources);

    const std::string archiveName = baseName(archive);
    std::string stem = archiveName.substr(0, archiveName.size() - extension(archiveName).size());
    if (stem.empty()) stem = archiveName;
    std::string folder;
    if (createDirectories(dirName(archive), 0755)) {
        auto made = createUnderFreeName(joinPath(dirName(archive), stem),
                                        [](const std::string& candidate) { return createNewDirectory(candidate, 0755); });
        if (made) folder = *made;
    }

    bool anyMoved = false;
    size_t at = 0;
    for (const auto& l : links) {
        std::string first, firstEntry, lost;
        for (const std::string& file : l.files) {
            const std::string& entry = names[at++];
            std::string now = file;
            if (!statPath(file)) {
                lost = zipError;
                continue;
            }
            if (!folder.empty()) {
                const std::string target = joinPath(folder, entry);
                if (moveFileNoReplace(file, target)) {
                    now = target;
                    anyMoved = true;
                }
            }
            if (now == file) keepWorkFolder = true;
            if (first.empty()) {
                first = now;
                firstEntry = baseName(now);
            }
        }
        job.setItem(static_cast<int64_t>(l.link), [&](Item& it) {
            if (first.empty()) {
                it.Status = "error";
                it.Error = lost;
                it.File.clear();
                it.Entry.clear();
            } else {
                it.File = first;
                it.Entry = firstEntry;
            }
        });
    }
    std::vector<std::string> folders;
    if (anyMoved) folders.push_back(folder);
    else if (!folder.empty()) (void)removeAll(folder);
    if (keepWorkFolder) folders.push_back(tempDir);
    return folders;
}

// A joinable thread is joined on every way out, an exception's included:
// a thread left joinable ends the program.
struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
};

// Gives true when the work folder must stay: it holds fetched files that
// could go nowhere else.
bool runLinks(JobClaim& job, const std::string& ytdlpPath, const std::string& ffmpegPath, const startRequest& req,
              const std::string& outputDir, const std::string& tempDir) {
    auto cookieArgs = chooseCookieArgs(req.CookiesFile, req.CookiesFromBrowser);
    if (!cookieArgs) {
        job.fail(cookieArgs.error().message);
        return false;
    }

    const ChallengeTools challenge = chooseChallengeTools(job, ytdlpPath, !cookieArgs->empty());
    if (ffmpegPath.empty()) job.addLog("⚠ ffmpeg not found: merged formats are skipped, only single-file formats are fetched");
    noteMediaLimits(job, req, !ffmpegPath.empty());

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
            DownloadRequest request{ytdlpPath, url, linkDir, kOutputTemplate, req.Resolution, req.Format,
                                    *cookieArgs, ffmpegPath, challenge.jsRuntime, &stop, req.Fragments};
            if (i < req.Items.size()) request.playlistItems = req.Items[i];
            request.media = mediaChoice(req);
            request.remoteSolver = challenge.remoteSolver;
            fetched = download(request, sink);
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
            // After a stop, what was fetched is kept as it came; audio and subtitles are never re-encoded.
            if (req.Compress && !req.AudioOnly && !isSubtitleFile(file) && !ffmpegPath.empty() && !stop.stopped())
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

    // A fault in one link's handling costs that link only, on any thread.
    auto fetchLinkGuarded = [&](size_t i) -> std::vector<std::string> {
        std::string text;
        try {
            return fetchLink(i);
        } catch (const std::exception& e) {
            text = std::string("internal error: ") + e.what();
        } catch (...) {
            text = "internal error";
        }
        job.setItem(static_cast<int64_t>(i), [&text](Item& it) {
            it.Status = "error";
            it.Error = text;
            it.Speed = 0;
            it.Eta = -1;
        });
        job.addLog("✖ failed: " + text);
        return {};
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
            perLink[i] = fetchLinkGuarded(i);
        }
    };
    const size_t workers = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(req.Parallel, 1)), req.URLs.size());
    {
        std::vector<std::thread> threads;
        JoinAll joinAll{threads};
        for (size_t w = 1; w < workers; ++w) {
            try {
                threads.emplace_back([&] {
                    try {
                        work();
                    } catch (...) {
                        // Each link catches its own faults; what is left costs this worker only.
                    }
                });
            } catch (const std::system_error&) {
                break;  // fewer workers, same job
            }
        }
        work();
    }
    std::vector<LinkFiles> links;
    std::vector<std::string> kept;
    for (size_t i = 0; i < perLink.size(); ++i) {
        if (perLink[i].empty()) continue;
        kept.insert(kept.end(), perLink[i].begin(), perLink[i].end());
        links.push_back(LinkFiles{i, std::move(perLink[i])});
    }

    if (stop.stopped()) {
        noteStop();
        job.settleUnfinished();
    }
    if (kept.empty() || stop.exiting()) {
        // Nothing fetched before a stop is the stop's doing, not the links'.
        job.fail(stop.stopped() ? "stopped" : "no videos were downloaded");
        return false;
    }

    const std::string archive = joinPath(outputDir, req.ZipName);
    bool named = false;
    ZipHooks hooks;
    // A stop from the page lets the archive finish; an exit abandons it.
    hooks.abandon = [&stop] { return stop.exiting(); };
    hooks.named = [&](const std::string& path) {
        named = true;
        job.addLog("📦 zipping → " + path);
    };
    auto zipped = makeZip(archive, kept, hooks);
    if (!named) job.addLog("📦 zipping → " + archive);
    if (!zipped && stop.exiting()) {
        job.fail("stopped");
        return false;
    }
    if (!zipped) {
        bool keepWorkFolder = false;
        const auto folders = keepFetchedFiles(job, archive, tempDir, links, zipped.error().message, keepWorkFolder);
        std::string error = "zip failed: " + zipped.error().message;
        if (!folders.empty()) {
            error += "; the fetched files are in " + folders.front();
            if (folders.size() > 1) error += " and " + folders.back();
        }
        job.fail(error);
        job.addLog("✖ " + error.substr(12));
        return keepWorkFolder;
    }
    size_t at = 0;
    for (const auto& l : links) {
        const std::string& entry = zipped->names[at];
        at += l.files.size();
        job.setItem(static_cast<int64_t>(l.link), [&entry](Item& it) { it.Entry = entry; });
    }
    job.finish(zipped->path, baseName(zipped->path));
    job.addLog("✅ done: " + zipped->path);
    return false;
}

// The reason alone from a platform error that names the operation and path.
std::string reasonOf(const Error& error) {
    const size_t colon = error.message.rfind(": ");
    return colon == std::string::npos ? error.message : error.message.substr(colon + 2);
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
        bool keepWorkFolder = false;
        ScopeExit removeTemp{[&] {
            if (keepWorkFolder) return;
            // Gigabytes may be left in temp: never quietly.
            if (auto removed = removeAll(*tempDir); !removed)
                claim.addLog("⚠ could not remove the work folder " + *tempDir + ": " + reasonOf(removed.error()));
        }};
        keepWorkFolder = runLinks(claim, ytdlpPath, ffmpegPath, req, outputDir, *tempDir);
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
    // Before the history hears of the end, so it keeps no item unfinished.
    claim.settleUnfinished();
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
    // Shared so that the claim is still ours to end the job with when the system refuses the thread.
    auto job = std::make_shared<JobClaim>(std::move(*claim));
    try {
        std::thread([job, ytdlpPath = std::move(*ytdlp), ffmpeg = std::move(ffmpeg), req = std::move(req),
                     id = recorded.id]() mutable {
            runJob(std::move(*job), std::move(ytdlpPath), std::move(ffmpeg), std::move(req), std::move(id));
        }).detach();
    } catch (const std::exception& e) {
        const std::string error = std::string("cannot start job: ") + e.what();
        job->fail(error);
        job->settleUnfinished();
        (void)jobHistory().recordEnd(recorded.id, job->snapshot(), "failed");
        return {StartOutcome::Failed, error};
    }
    return {};
}

}  // namespace quorvel
