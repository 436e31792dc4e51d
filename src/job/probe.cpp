/*
 * Asks yt-dlp what a link holds and turns its -J output into a compact JSON answer with a title, a
 * kind, a duration, a thumbnail and entries. Prober::probe first looks in a cache keyed by the
 * link and its cookie arguments, then waits for one of a fixed number of slots, runs yt-dlp
 * through run outside the lock, and caches only described answers. endAll fires the shared stop,
 * which ends running probes and wakes waiting ones so they fail.
 */
#include "job/probe.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "job/cookie_args.h"
#include "tools/js_runtime.h"
#include "tools/probe_run.h"
#include "tools/provision.h"
#include "tools/ytdlp_output.h"
#include "tools/ytdlp_version.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// A missing key or a value of any other type gives JSON null, so the answer always carries the
// field.
Json numberOrNull(const Json& info, const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->is_number() ? *it : Json(nullptr);
}

std::string stringOr(const Json& info, const char* key, std::string fallback = {}) {
    const auto it = info.find(key);
    // A present but non-string value is treated as absent and gives the fallback.
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

std::string titleOf(const Json& info) {
    std::string title = stringOr(info, "title");
    // Without a title, the id stands in, so an entry seldom shows blank.
    if (title.empty()) title = stringOr(info, "id");
    return title;
}

std::string thumbnailOf(const Json& info) {
    std::string thumbnail = stringOr(info, "thumbnail");
    if (!thumbnail.empty()) return thumbnail;
    // yt-dlp lists thumbnails from worst to best.
    if (const auto it = info.find("thumbnails"); it != info.end() && it->is_array())
        for (auto t = it->rbegin(); t != it->rend(); ++t)
            if (t->is_object() && !(thumbnail = stringOr(*t, "url")).empty()) return thumbnail;
    return "";
}

std::string jsRuntimeFor(const std::string& ytdlp) {
    auto version = ytdlpVersion(ytdlp);
    // yt-dlp older than kJsRuntimesSince, or of unknown version, takes no runtime option, so "" is
    // given.
    if (!version || !versionAtLeast(*version, kJsRuntimesSince)) return "";
    const auto runtime = chooseJsRuntime().usable;
    return runtime ? jsRuntimesValue(*runtime) : "";
}

}  // namespace

std::optional<std::string> describeProbe(const std::string& url, const std::string& ytdlpJson, size_t maxEntries) {
    Json info;
    try {
        info = Json::parse(ytdlpJson);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Text that is not JSON, or JSON that is not an object (such as yt-dlp printing an array or a
    // string), is not a description.
    if (!info.is_object()) return std::nullopt;
    // A missing _type counts as a single video, so only playlist and multi_video become lists.
    const std::string type = stringOr(info, "_type", "video");
    const bool list = type == "playlist" || type == "multi_video";
    Json answer = {{"url", url}, {"title", titleOf(info)}, {"kind", list ? "list" : "video"},
                   {"duration", list ? Json(nullptr) : numberOrNull(info, "duration")}, {"thumbnail", thumbnailOf(info)}};
    Json entries = Json::array();
    bool truncated = false;
    if (!list) {
        // A single video gets one entry at index 1 that repeats the answer's own title and
        // duration.
        entries.push_back({{"index", 1}, {"title", answer["title"]}, {"duration", answer["duration"]}});
    } else if (const auto it = info.find("entries"); it != info.end() && it->is_array()) {
        size_t position = 0;
        for (const Json& entry : *it) {
            ++position;
            // The check comes before the push, so truncated is set only when an entry beyond
            // maxEntries exists. With maxEntries 2, two entries give no flag and three give two
            // entries plus the flag.
            if (entries.size() == maxEntries) {
                truncated = true;
                break;
            }
            // An entry yt-dlp could not list keeps its place: --playlist-items counts it.
            const Json e = entry.is_object() ? entry : Json::object();
            const Json index = numberOrNull(e, "playlist_index");
            // Without an unsigned playlist_index the 1-based position is used, and that position
            // counts non-object entries too.
            entries.push_back({{"index", index.is_number_unsigned() ? index.get<uint64_t>() : position},
                               {"title", titleOf(e)},
                               {"duration", numberOrNull(e, "duration")}});
        }
    }
    answer["entries"] = std::move(entries);
    if (truncated) answer["truncated"] = true;
    // Invalid UTF-8 in yt-dlp's strings is replaced rather than thrown on, so a described answer
    // always serialises.
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Prober::Prober(ProbeLimits limits, std::string ytdlpPath) : limits_(limits), ytdlpPath_(std::move(ytdlpPath)) {}

void Prober::endAll() {
    {
        std::lock_guard lock(mu_);
        // The stop is set under mu_ so that a probe checking the slot predicate cannot miss it
        // between its test and its wait.
        stop_.stop(true);
    }
    slotFree_.notify_all();
}

ProbeAnswer Prober::probe(const ProbeQuery& query) {
    auto cookieArgs = chooseCookieArgs(query.cookiesFile, query.cookiesFromBrowser);
    if (!cookieArgs) return {ProbeAnswer::Unreadable, cookieArgs.error().message};
    // The same link read with other cookies may hold something else.
    std::string key = query.url;
    // For example, a link with cookie arguments "--cookies" and "a.txt" is keyed as
    // "url\n--cookies\na.txt".
    for (const auto& a : *cookieArgs) key += '\n' + a;

    {
        std::unique_lock lock(mu_);
        const auto now = std::chrono::steady_clock::now();
        if (auto it = kept_.find(key); it != kept_.end()) {
            // A fresh cached answer returns without waiting for a slot. A stale one is dropped,
            // and the link is asked again.
            if (now - it->second.at < limits_.keep) return {ProbeAnswer::Described, it->second.json};
            kept_.erase(it);
        }
        // Only running probes count against the slots, and runLimit starts after this wait.
        slotFree_.wait(lock, [&] { return running_ < limits_.slots || stop_.stopped(); });
        if (stop_.stopped()) return {ProbeAnswer::Failed, "the program is ending"};
        ++running_;
    }
    ProbeAnswer answer;
    try {
        // run is called without the lock, so other probes can hit the cache or take slots while
        // yt-dlp runs.
        answer = run(query, *cookieArgs);
    } catch (const std::exception& e) {
        answer = {ProbeAnswer::Failed, std::string("probe failed: ") + e.what()};
    }
    {
        std::lock_guard lock(mu_);
        --running_;
        // Failures are asked again next time: the site may answer then.
        if (answer.kind == ProbeAnswer::Described) {
            const auto now = std::chrono::steady_clock::now();
            for (auto it = kept_.begin(); it != kept_.end();)
                it = now - it->second.at >= limits_.keep ? kept_.erase(it) : std::next(it);
            // If the cache is still at maxKept, the entry stored longest ago goes, found by a
            // linear scan of the times.
            if (kept_.size() >= limits_.maxKept) {
                auto oldest = kept_.begin();
                for (auto it = kept_.begin(); it != kept_.end(); ++it)
                    if (it->second.at < oldest->second.at) oldest = it;
                kept_.erase(oldest);
            }
            kept_[key] = Kept{now, answer.text};
        }
    }
    // Notifying after the lock is released wakes one waiter for the one slot just freed.
    slotFree_.notify_one();
    return answer;
}

ProbeAnswer Prober::run(const ProbeQuery& query, const std::vector<std::string>& cookieArgs) {
    std::string ytdlp = ytdlpPath_;
    if (ytdlp.empty()) {
        auto provisioned = ensureYtdlp();
        if (!provisioned) return {ProbeAnswer::Failed, "yt-dlp setup failed: " + provisioned.error().message};
        ytdlp = std::move(*provisioned);
    }
    const ProbeRequest request{ytdlp, query.url, cookieArgs, findFfmpeg(), jsRuntimeFor(ytdlp), &stop_};
    auto output = runProbe(request, limits_.runLimit);
    if (!output) return {ProbeAnswer::Failed, "cannot run yt-dlp: " + output.error().message};
    // A stop is checked before the timeout and size limits, so an ending program always reports
    // itself rather than a timeout.
    if (output->stopped) return {ProbeAnswer::Failed, "the program is ending"};
    if (output->timedOut) return {ProbeAnswer::TimedOut, "probe timed out"};
    if (output->tooLarge) return {ProbeAnswer::Unreadable, "the link's description is too large to read"};
    // yt-dlp prints the description only when it could read the link.
    if (auto described = describeProbe(query.url, output->json, limits_.maxEntries); described)
        return {ProbeAnswer::Described, std::move(*described)};
    if (output->messages.empty()) return {ProbeAnswer::Unreadable, "yt-dlp gave no description of the link"};
    // When the output is not a description but yt-dlp printed messages, failureText turns them
    // into the same text an item's error shows.
    return {ProbeAnswer::Unreadable, failureText(output->messages)};
}

Prober& prober() {
    static Prober* one = new Prober;  // never destroyed: a probe may still run at exit
    return *one;
}

}  // namespace quorvel
