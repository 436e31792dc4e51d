#include <vector>

#include "platform/paths.h"

namespace quorvel {

namespace {

[[nodiscard]] bool isNativeSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && isPathSeparator(path.back())) path.remove_suffix(1);
    if (path.size() == 1 && isPathSeparator(path[0])) return std::string(1, kPathSeparator);
    const auto pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string dirName(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    if (pos == std::string_view::npos) return ".";
#ifdef _WIN32
    // Keeping the separator keeps a root: "C:\x" -> "C:\", "\\srv\share\x" -> "\\srv\share\".
    return cleanPath(path.substr(0, pos + 1));
#else
    if (pos == 0) return std::string(1, kPathSeparator);
    return cleanPath(path.substr(0, pos));
#endif
}

std::string extension(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (isPathSeparator(c)) break;
        if (c == '.') return std::string(path.substr(i - 1));
    }
    return "";
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    std::string prefix;  // a drive such as "C:" or a share "\\srv\share" stays in front
    bool share = false;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') {
        prefix = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    } else if (path.size() > 2 && isNativeSeparator(path[0]) && isNativeSeparator(path[1]) &&
               !isNativeSeparator(path[2])) {
        size_t end = path.find_first_of("/\\", 2);
        if (end != std::string_view::npos) end = path.find_first_of("/\\", end + 1);
        if (end == std::string_view::npos) end = path.size();
        prefix = std::string(path.substr(0, end));
        for (char& c : prefix)
            if (c == '/') c = '\\';
        path.remove_prefix(end);
        share = true;
    }
#endif
    const bool rooted = share || (!path.empty() && isNativeSeparator(path[0]));
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isNativeSeparator(path[i])) ++i;
        size_t j = i;
        while (j < path.size() && !isNativeSeparator(path[j])) ++j;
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
    if (rooted) out += kPathSeparator;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += kPathSeparator;
        out += parts[k];
    }
    if (out.empty()) return ".";
    if (out == prefix) out += ".";
    return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined(a);
    joined += kPathSeparator;
    joined += b;
    return cleanPath(joined);
}

std::filesystem::path toFsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromFsPath(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace quorvel
