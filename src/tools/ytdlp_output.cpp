#include "tools/ytdlp_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace quorvel {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kErrorPrefix = "ERROR:";
constexpr std::string_view kDefaultFailure = "download failed";
constexpr std::string_view kCookieHint =
    " \u2014 Chrome is running and has its cookies locked. Close Chrome fully, or export a cookies.txt file and "
    "drop it next to the exe (see the 'Cookies file' field).";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool containsCookie(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("cookie") != std::string::npos;
}

// Calls f with each line of text (split at line feeds), in order.
template <class F>
void forEachLine(std::string_view text, F&& f) {
    while (true) {
        const size_t lf = text.find('\n');
        f(text.substr(0, lf));
        if (lf == std::string_view::npos) return;
        text.remove_prefix(lf + 1);
    }
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

double progressValue(std::string_view line) {
    std::string_view rest = trimSpace(line.substr(std::min(line.size(), kProgressPrefix.size())));
    if (rest.ends_with('%')) rest.remove_suffix(1);
    // from_chars takes no "+" and would read "inf" and "nan"; only a plain
    // decimal number counts.
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    const bool startsNumber =
        !rest.empty() && (isDigit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && isDigit(rest[1])));
    if (!startsNumber) return 0;
    double value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    (void)end;
    if (ec != std::errc() || !std::isfinite(value)) return 0;
    return negative ? -value : value;
}

std::string failureText(std::string_view messages) {
    std::string text(kDefaultFailure);
    forEachLine(messages, [&](std::string_view line) {
        line = trimSpace(line);
        if (line.starts_with(kErrorPrefix)) text = trimSpace(line.substr(kErrorPrefix.size()));
    });
    if (text == kDefaultFailure) {
        forEachLine(messages, [&](std::string_view line) {
            line = trimSpace(line);
            if (!line.empty()) text = line;
        });
    }
    if (containsCookie(text)) text += kCookieHint;
    return text;
}

void keepMessage(std::string& kept, std::string_view line) {
    if (line.starts_with(kErrorPrefix)) {
        kept.assign(line);
    } else {
        const bool hasError = kept.starts_with(kErrorPrefix);
        kept.resize(hasError ? kept.find('\n') + 1 : 0);
        kept += line;
    }
    kept += '\n';
}

namespace {

// The regular files in dir, sorted by name.
std::vector<std::string> filesIn(std::string_view dir) {
    std::error_code ec;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(toFsPath(dir), ec)) {
        if (entry.is_regular_file(ec)) found.push_back(joinPath(dir, fromFsPath(entry.path().filename())));
    }
    if (ec) return {};
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

Result<std::vector<std::string>> downloadOutcome(std::string_view output, std::string_view messages,
                                                 std::string_view linkDir) {
    if (trimSpace(output).empty()) return Error{failureText(messages)};
    // Every line is a finished file, in yt-dlp's order; a slot stays empty
    // while its printed path names no file.
    std::vector<std::string> files;
    std::vector<size_t> missing;
    std::optional<Error> lastMissing;
    forEachLine(output, [&](std::string_view line) {
        line = trimSpace(line);
        if (line.empty() || std::find(files.begin(), files.end(), line) != files.end()) return;
        if (auto st = statPath(line); !st) {
            missing.push_back(files.size());
            lastMissing = Error{"output file missing: " + st.error().message};
            files.emplace_back();
        } else {
            files.emplace_back(line);
        }
    });
    if (!missing.empty() && !linkDir.empty()) {
        // On Windows yt-dlp may print a path in the console's code page, so a
        // title outside it comes back mangled while the file has the right
        // name. The link's folder holds only its own files: when as many are
        // unaccounted for as paths were missing, they are those files.
        std::vector<std::string> unaccounted;
        for (auto& f : filesIn(linkDir))
            if (std::find(files.begin(), files.end(), f) == files.end()) unaccounted.push_back(std::move(f));
        if (unaccounted.size() == missing.size()) {
            for (size_t i = 0; i < missing.size(); ++i) files[missing[i]] = std::move(unaccounted[i]);
        }
    }
    std::erase(files, std::string());
    if (files.empty()) return *lastMissing;
    return files;
}

}  // namespace quorvel
