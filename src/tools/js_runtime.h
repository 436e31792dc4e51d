#pragma once
// The JavaScript runtime yt-dlp is given for sites that need one. yt-dlp finds
// deno on the search path by itself, but never one beside our program, since
// it runs from the cache folder; and it ignores, without a word, a runtime
// older than it accepts, so we read the version first.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Reading a version starts a program and nothing more.
inline constexpr std::chrono::milliseconds kJsRuntimeVersionLimit = std::chrono::seconds(10);

struct JsRuntime {
    std::string name;     // as --js-runtimes names it: "deno" or "node"
    std::string path;
    std::string version;  // "2.3.1", "22.1.0"; "" when it could not be read
};

// deno, then node (".exe" on Windows), each beside the executable first, then
// on the search path; every one found, in that order, versions not read.
// Beside the executable only a file counts, not a folder.
std::vector<JsRuntime> findJsRuntimes();

// The version in what "--version" printed: "deno 2.3.1 (stable, …)" or
// "v22.1.0"; "" when it isn't there.
std::string parseJsRuntimeVersion(std::string_view name, std::string_view output);

// Runs "PATH --version" within limit; "" when it fails or says nothing we read.
std::string readJsRuntimeVersion(const JsRuntime& runtime, std::chrono::milliseconds limit = kJsRuntimeVersionLimit);

// The oldest version yt-dlp accepts: "2.3" for deno, "22" for node.
std::string_view jsRuntimeMinimum(std::string_view name);
// Whether a runtime's version is known and at least its minimum.
[[nodiscard]] bool jsRuntimeNewEnough(const JsRuntime& runtime);

struct JsRuntimeChoice {
    std::optional<JsRuntime> usable;  // the first new enough one: the one yt-dlp gets
    std::optional<JsRuntime> shown;   // usable, else the first found (too old, or its version unreadable)
};
// Finds the runtimes and reads their versions, in order, until one is new enough.
JsRuntimeChoice chooseJsRuntime(std::chrono::milliseconds limit = kJsRuntimeVersionLimit);

// As the page and the log name it: "deno 2.9.6", "node 20.20.2 is too old
// (22 or newer needed)", "deno (version unreadable)".
std::string describeJsRuntime(const JsRuntime& runtime);

// The value of --js-runtimes: "NAME:PATH" (yt-dlp splits at the first colon,
// so a drive letter in the path is kept).
std::string jsRuntimesValue(const JsRuntime& runtime);

}  // namespace quorvel
