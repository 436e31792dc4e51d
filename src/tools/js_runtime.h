#pragma once
// The JavaScript runtime yt-dlp is given for sites that need one. yt-dlp finds
// deno on the search path by itself, but never one beside our program, since
// it runs from the cache folder.
#include <optional>
#include <string>

namespace quorvel {

struct JsRuntime {
    std::string name;  // as --js-runtimes names it: "deno" or "node"
    std::string path;
};

// deno, then node (".exe" on Windows): beside the executable first, then on
// the search path. Beside the executable only a file counts, not a folder.
std::optional<JsRuntime> findJsRuntime();

// The value of --js-runtimes: "NAME:PATH" (yt-dlp splits at the first colon,
// so a drive letter in the path is kept).
std::string jsRuntimesValue(const JsRuntime& runtime);

}  // namespace quorvel
