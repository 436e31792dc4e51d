#include "tools/ytdlp_output.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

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

// The only regular file in dir, if there is exactly one.
std::optional<std::string> soleFile(std::string_view dir) {
    std::error_code ec;
    std::optional<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(toFsPath(dir), ec)) {
        if (!entry.is_regular_file(ec)) continue;
        if (found) return std::nullopt;
        found = joinPath(dir, fromFsPath(entry.path().filename()));
    }
    if (ec) return std::nullopt;
    return found;
}

}  // namespace

Result<std::string> downloadOutcome(std::string_view output, std::string_view messages, std::string_view linkDir) {
    output = trimSpace(output);
    if (output.empty()) return Error{failureText(messages)};
    std::string_view candidate;
    forEachLine(output, [&](std::string_view line) {
        line = trimSpace(line);
        if (!line.empty()) candidate = line;
    });
    if (auto st = statPath(candidate); !st) {
        // On Windows yt-dlp prints the path in the console's code page when its
        // output is a pipe, so a title outside that code page comes back mangled
        // while the file itself carries the right name.
        if (!linkDir.empty()) {
            if (auto only = soleFile(linkDir)) return *only;
        }
        return Error{"output file missing: " + st.error().message};
    }
    return std::string(candidate);
}

}  // namespace quorvel
