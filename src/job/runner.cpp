#include "job/runner.h"

#include <exception>
#include <mutex>
#include <utility>

#include "job/zip.h"
#include "platform/paths.h"
#include "tools/compress.h"
#include "tools/download.h"
#include "tools/provision.h"

namespace quorvel {

namespace {

constexpr const char* kOutputTemplate = "%(title).80B.%(ext)s";

template <class F>
struct ScopeExit {
    F f;
    ~ScopeExit() { f(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

void setJobError(std::string text) {
    std::lock_guard lock(jobState.mu);
    jobState.Error = std::move(text);
}

void resetState(const startRequest& req) {
    std::lock_guard lock(jobState.mu);
    jobState.Running = true;
    jobState.Done = false;
    jobState.Error.clear();
    jobState.ZipPath.clear();
    jobState.ZipName = req.ZipName;
    std::vector<Item> items;
    items.reserve(req.URLs.size());
    for (const auto& url : req.URLs) items.push_back(Item{url, "queued", 0, "", ""});
    jobState.Items = std::move(items);
    jobState.OutputDir = req.OutputDir;
}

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

// Re-encodes fetched into linkDir and returns the path worth keeping.
std::string compressAndChoose(const std::string& ffmpegPath, const std::string& fetched, const std::string& linkDir,
                              int64_t idx, const startRequest& req) {
    jobState.setItem(idx, [](Item& it) {
        it.Status = "compressing";
        it.Progress = 100;
    });
    const std::string base = baseName(fetched);
    jobState.addLog("🗜 compressing " + base);
    const std::string ext = extension(fetched);
    const std::string stem = base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0
                                 ? base.substr(0, base.size() - ext.size())
                                 : base;
    const std::string target = joinPath(linkDir, stem + ".compressed.mp4");
    auto compressed = compress(ffmpegPath, fetched, target, req.Crf, req.Preset, req.AudioBr);
    if (!compressed) {
        jobState.addLog("  compression failed, kept original");
        return fetched;
    }
    const auto original = statPath(fetched);
    const auto smaller = statPath(*compressed);
    if (!original || !smaller) {
        // Without both sizes there is no telling which is better; the fetched file is the safe choice.
        (void)removeFile(*compressed);
        jobState.addLog("  compression failed, kept original");
        return fetched;
    }
    if (smaller->size < original->size) {
        (void)removeFile(fetched);
        jobState.addLog("  ✓ compressed");
        return *compressed;
    }
    (void)removeFile(*compressed);
    jobState.addLog("  compression was larger, kept original");
    return fetched;
}

void runLinks(const std::string& ytdlpPath, const std::string& ffmpegPath, const startRequest& req,
              const std::string& outputDir, const std::string& tempDir) {
    auto cookieArgs = chooseCookieArgs(req);
    if (!cookieArgs) {
        setJobError(cookieArgs.error().message);
        return;
    }

    std::vector<std::string> kept;
    for (size_t i = 0; i < req.URLs.size(); ++i) {
        const auto idx = static_cast<int64_t>(i);
        const std::string& url = req.URLs[i];
        jobState.setItem(idx, [](Item& it) {
            it.Status = "downloading";
            it.Progress = 0;
        });
        jobState.addLog("▶ " + url);

        // Each link gets its own folder: two videos of the same title must not
        // find each other's file.
        const std::string linkDir = joinPath(tempDir, std::to_string(i));
        Result<std::string> fetched = Error{};
        if (auto made = createDirectories(linkDir, 0755); !made)
            fetched = made.error();
        else
            fetched = download(ytdlpPath, url, linkDir, kOutputTemplate, idx, req, *cookieArgs);
        if (!fetched) {
            const std::string text = fetched.error().message;
            jobState.setItem(idx, [&text](Item& it) {
                it.Status = "error";
                it.Error = text;
            });
            jobState.addLog("✖ failed: " + text);
            continue;
        }
        std::string keep = *fetched;
        if (req.Compress && !ffmpegPath.empty()) keep = compressAndChoose(ffmpegPath, keep, linkDir, idx, req);
        kept.push_back(keep);
        jobState.setItem(idx, [&keep](Item& it) {
            it.Status = "done";
            it.Progress = 100;
            it.File = keep;
        });
    }

    {
        std::lock_guard lock(jobState.mu);
        if (kept.empty()) {
            jobState.Error = "no videos were downloaded";
            return;
        }
    }

    const std::string archive = joinPath(outputDir, req.ZipName);
    jobState.addLog("📦 zipping → " + archive);
    if (auto zipped = makeZip(archive, kept); !zipped) {
        setJobError("zip failed: " + zipped.error().message);
        jobState.addLog("✖ " + zipped.error().message);
        return;
    }
    {
        std::lock_guard lock(jobState.mu);
        jobState.ZipPath = archive;
        jobState.Done = true;
    }
    jobState.addLog("✅ done: " + archive);
}

}  // namespace

void runJob(std::string ytdlpPath, std::string ffmpegPath, startRequest req) {
    // Whatever happens, Running is cleared last so the next job can start.
    ScopeExit clearRunning{[] {
        std::lock_guard lock(jobState.mu);
        jobState.Running = false;
    }};
    try {
        resetState(req);

        const std::string outputDir = chooseOutputDir(req);
        if (auto made = createDirectories(outputDir, 0755); !made) {
            setJobError("cannot create output folder: " + made.error().message);
            return;
        }
        {
            std::lock_guard lock(jobState.mu);
            jobState.OutputDir = outputDir;
        }

        auto tempDir = makeUniqueTempDir("quorvel_");
        if (!tempDir) {
            setJobError(tempDir.error().message);
            return;
        }
        ScopeExit removeTemp{[&] { (void)removeAll(*tempDir); }};
        runLinks(ytdlpPath, ffmpegPath, req, outputDir, *tempDir);
    } catch (const std::exception& e) {
        setJobError(std::string("internal error: ") + e.what());
    } catch (...) {
        setJobError("internal error");
    }
}

}  // namespace quorvel
