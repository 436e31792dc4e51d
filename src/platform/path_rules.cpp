#include <vector>

#include "platform/paths.h"

namespace quorvel {

namespace {

[[nodiscard]] constexpr char separatorOf(PathRules rules) { return rules == PathRules::Windows ? '\\' : '/'; }

// What separates elements while cleaning.
[[nodiscard]] constexpr bool separates(char c, PathRules rules) {
    return c == '/' || (rules == PathRules::Windows && c == '\\');
}

}  // namespace

std::string baseName(std::string_view path, PathRules rules) {
    if (path.empty()) return ".";
    while (path.size() > 1 && isPathSeparator(path.back())) path.remove_suffix(1);
    if (path.size() == 1 && isPathSeparator(path[0])) return std::string(1, separatorOf(rules));
    const auto pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string dirName(std::string_view path, PathRules rules) {
    const auto pos = path.find_last_of("/\\");
    if (pos == std::string_view::npos) return ".";
    // Keeping the separator keeps a root: "C:\x" -> "C:\", "\\srv\share\x" -> "\\srv\share\".
    if (rules == PathRules::Windows) return cleanPath(path.substr(0, pos + 1), rules);
    if (pos == 0) return "/";
    return cleanPath(path.substr(0, pos), rules);
}

std::string extension(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (isPathSeparator(c)) break;
        if (c == '.') return std::string(path.substr(i - 1));
    }
    return "";
}

std::string cleanPath(std::string_view path, PathRules rules) {
    if (path.empty()) return ".";
    const auto isSeparator = [rules](char c) { return separates(c, rules); };
    const char separator = separatorOf(rules);
    const bool windows = rules == PathRules::Windows;
    std::string prefix;  // Windows: a drive such as "C:" or a share "\\srv\share" stays in front
    bool share = false;
    if (windows && path.size() >= 2 && path[1] == ':') {
        prefix = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    } else if (windows && path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        size_t end = path.find_first_of("/\\", 2);
        if (end != std::string_view::npos) end = path.find_first_of("/\\", end + 1);
        if (end == std::string_view::npos) end = path.size();
        prefix = std::string(path.substr(0, end));
        for (char& c : prefix)
            if (c == '/') c = '\\';
        path.remove_prefix(end);
        share = true;
    }
    const bool rooted = share || (!path.empty() && isSeparator(path[0]));
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isSeparator(path[i])) ++i;
        size_t j = i;
        while (j < path.size() && !isSeparator(path[j])) ++j;
        const auto part = path.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = prefix;
    if (rooted) out += separator;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += separator;
        out += parts[k];
    }
    if (out.empty()) return ".";
    if (out == prefix) out += ".";
    return out;
}

std::string joinPath(std::string_view a, std::string_view b, PathRules rules) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return cleanPath(b, rules);
    if (b.empty()) return cleanPath(a, rules);
    std::string joined(a);
    joined += separatorOf(rules);
    joined += b;
    return cleanPath(joined, rules);
}

std::filesystem::path toFsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromFsPath(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace quorvel
