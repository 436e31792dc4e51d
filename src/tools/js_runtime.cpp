/*
 * Finds the JavaScript runtimes yt-dlp can be given and picks one it will accept. Candidates come
 * from the folder of the running executable first, then from the search path. Each candidate's
 * version is read by running it with "--version" under a time limit. That version is compared,
 * part by part, with a per-runtime minimum. chooseJsRuntime ties these steps together and stops at
 * the first runtime that is new enough.
 */
#include "tools/js_runtime.h"

#include <cstdint>

#include "platform/paths.h"
#include "tools/captured_run.h"
#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

// Deno first: yt-dlp prefers it.
constexpr const char* kRuntimeNames[] = {"deno", "node"};

// "MAJOR[.MINOR[.PATCH]]" as numbers; nothing when it doesn't start with digits.
std::optional<std::vector<uint64_t>> versionNumbers(std::string_view text) {
    // Each part is capped at nine digits. A longer run leaves a digit where a dot is expected, so
    // parsing stops there. For example, "2.3.1" gives {2,3,1}, "22" gives {22}, and "v22" gives
    // nothing.
    std::vector<uint64_t> numbers;
    while (true) {
        size_t digits = 0;
        uint64_t n = 0;
        while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9')
            n = n * 10 + static_cast<uint64_t>(text[digits++] - '0');
        if (digits == 0) break;
        numbers.push_back(n);
        text.remove_prefix(digits);
        if (text.empty() || text[0] != '.') break;
        text.remove_prefix(1);
    }
    if (numbers.empty()) return std::nullopt;
    return numbers;
}

}  // namespace

std::vector<JsRuntime> findJsRuntimes() {
    std::vector<JsRuntime> found;
    if (auto exe = executablePath()) {
        const std::string folder = dirName(*exe);
        for (const char* name : kRuntimeNames) {
            const std::string beside = joinPath(folder, std::string(name) + kProgramSuffix);
            if (auto info = statPath(beside); info && !info->isDirectory) found.push_back(JsRuntime{name, beside, {}});
        }
    }
    for (const char* name : kRuntimeNames) {
        const std::string onPath = lookPath(std::string(name) + kProgramSuffix);
        if (onPath.empty()) continue;
        bool seen = false;
        // A search-path hit that is the same path as one found beside the executable is not listed
        // twice.
        for (const auto& r : found) seen = seen || r.path == onPath;
        if (!seen) found.push_back(JsRuntime{name, onPath, {}});
    }
    return found;
}

std::string parseJsRuntimeVersion(std::string_view name, std::string_view output) {
    // Only the first line of the output counts; with no line feed, the whole output is that line.
    std::string_view first = trimSpace(output.substr(0, output.find('\n')));
    if (name == "deno") {
        if (!first.starts_with("deno ")) return "";
        first.remove_prefix(5);
    } else {
        if (!first.starts_with('v')) return "";
        first.remove_prefix(1);
    }
    // The version ends at the first space, so "deno 2.3.1 (stable" yields "2.3.1" and node's
    // "v22.1.0" yields "22.1.0". The word is kept as written as long as it begins with digits.
    const std::string_view version = first.substr(0, first.find(' '));
    return versionNumbers(version) ? std::string(version) : "";
}

std::string readJsRuntimeVersion(const JsRuntime& runtime, std::chrono::milliseconds limit) {
    auto run = runCaptured(runtime.path, {"--version"}, StdStream::Null, limit);
    // A run killed at the limit has no exit code, so it counts as unreadable, just like a failed
    // start or a nonzero exit.
    if (!run || !run->exitCode || *run->exitCode != 0) return "";
    return parseJsRuntimeVersion(runtime.name, run->output);
}

std::string_view jsRuntimeMinimum(std::string_view name) { return name == "deno" ? "2.3" : "22"; }

bool jsRuntimeNewEnough(const JsRuntime& runtime) {
    const auto have = versionNumbers(runtime.version);
    const auto want = versionNumbers(jsRuntimeMinimum(runtime.name));
    if (!have || !want) return false;
    auto h = *have;
    auto w = *want;
    // Both sides are padded or cut to three parts before the lexicographic vector comparison, so
    // "22" compares as 22.0.0. Node 20.20.2 is then below it and 22.1.0 above it.
    h.resize(3, 0);
    w.resize(3, 0);
    return h >= w;
}

JsRuntimeChoice chooseJsRuntime(std::chrono::milliseconds limit) {
    JsRuntimeChoice choice;
    for (auto& runtime : findJsRuntimes()) {
        runtime.version = readJsRuntimeVersion(runtime, limit);
        // The first runtime found is shown even when too old or unreadable, until a usable one
        // replaces it.
        if (!choice.shown) choice.shown = runtime;
        if (jsRuntimeNewEnough(runtime)) {
            choice.usable = runtime;
            choice.shown = runtime;
            // Later runtimes are never started once one qualifies.
            break;
        }
    }
    return choice;
}

std::string describeJsRuntime(const JsRuntime& runtime) {
    if (runtime.version.empty()) return runtime.name + " (version unreadable)";
    const std::string named = runtime.name + " " + runtime.version;
    if (jsRuntimeNewEnough(runtime)) return named;
    return named + " is too old (" + std::string(jsRuntimeMinimum(runtime.name)) + " or newer needed)";
}

std::string jsRuntimesValue(const JsRuntime& runtime) { return runtime.name + ":" + runtime.path; }

}  // namespace quorvel
