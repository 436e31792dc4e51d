#include "tools/js_runtime.h"

#include "platform/paths.h"

namespace quorvel {

namespace {

#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

// Deno first: yt-dlp prefers it.
constexpr const char* kRuntimeNames[] = {"deno", "node"};

}  // namespace

std::optional<JsRuntime> findJsRuntime() {
    if (auto exe = executablePath()) {
        const std::string folder = dirName(*exe);
        for (const char* name : kRuntimeNames) {
            const std::string beside = joinPath(folder, std::string(name) + kProgramSuffix);
            if (auto info = statPath(beside); info && !info->isDirectory) return JsRuntime{name, beside};
        }
    }
    for (const char* name : kRuntimeNames) {
        if (std::string found = lookPath(std::string(name) + kProgramSuffix); !found.empty()) return JsRuntime{name, found};
    }
    return std::nullopt;
}

std::string jsRuntimesValue(const JsRuntime& runtime) { return runtime.name + ":" + runtime.path; }

}  // namespace quorvel
