/*
 * Pure string functions for paths under POSIX or Windows rules, with no file-system access.
 * cleanPath is the core: it splits on separators, drops empty and "." parts, folds ".." against
 * earlier parts and keeps a Windows drive or share prefix. joinPath and dirName pass their results
 * through it. isPortableFileName rejects names Windows would refuse or treat as devices, and
 * numberedFileName builds "name (n).ext" within the byte limit.
 */
#include <vector>

#include "platform/paths.h"
#include "platform/utf8.h"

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
    // A path of only separators, such as "///", is cut down to "/", and its base is the root
    // separator of the rules.
    if (path.size() == 1 && isPathSeparator(path[0])) return std::string(1, separatorOf(rules));
    // Both separator kinds are searched whatever the rules, so "a\b" has base "b" under POSIX too.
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
    // Scans back from the end and stops at the first separator, so "d.x/file" has no extension and
    // "a.tar.gz" gives ".gz". A leading dot counts: ".bashrc" gives ".bashrc".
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
    // A drive letter: "C:x\y" keeps "C:" and goes on with "x\y", which stays relative.
    if (windows && path.size() >= 2 && path[1] == ':') {
        prefix = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    } else if (windows && path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        // A share: the prefix runs to the second separator after the leading pair, so
        // "//srv/share/a" gives the prefix \\srv\share and the rest "/a". The path then counts as
        // rooted.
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
            // A ".." removes the previous part unless that part is itself "..". At a root it is
            // dropped; in a relative path it is kept, so "../a/../.." gives "../..".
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
    // A bare drive becomes "C:.": both "C:" and "C:a\.." give "C:.".
    if (out == prefix) out += ".";
    return out;
}

std::string joinPath(std::string_view a, std::string_view b, PathRules rules) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return cleanPath(b, rules);
    if (b.empty()) return cleanPath(a, rules);
    std::string joined(a);
    joined += separatorOf(rules);
    // b is appended even when it is absolute: joinPath("a", "/b") gives "a/b".
    joined += b;
    return cleanPath(joined, rules);
}

namespace {

constexpr std::string_view kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

bool equalsAsciiUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != upper[i]) return false;
    }
    return true;
}

// Windows opens the device for "nul.zip" and "COM1 .txt" too: it reads the
// name up to the first dot, less trailing spaces. COM and LPT take the digits
// 1-9 and the superscripts ¹ ² ³.
bool isDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : kDeviceNames)
        if (equalsAsciiUpper(stem, device)) return true;
    if (stem.size() < 4) return false;
    const std::string_view prefix = stem.substr(0, 3);
    if (!equalsAsciiUpper(prefix, "COM") && !equalsAsciiUpper(prefix, "LPT")) return false;
    const std::string_view rest = stem.substr(3);
    // Each superscript is two UTF-8 bytes, so "COM²" has a two-byte rest.
    return (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') || rest == "\u00B9" || rest == "\u00B2" ||
           rest == "\u00B3";
}

}  // namespace

bool isPortableFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaxFileNameBytes || name == "." || name == "..") return false;
    // Windows drops a trailing dot or space when it creates a file, so such a name would not keep
    // its spelling.
    if (name.back() == '.' || name.back() == ' ') return false;
    for (size_t i = 0; i < name.size();) {
        const Utf8Char ch = decodeUtf8(name, i);
        if (ch.length == 0) return false;
        const uint32_t c = ch.codePoint;
        if (c < 0x20 || c == 0x7F) return false;
        // These are the characters Windows reserves in names; they are checked only below 0x80, so
        // a multi-byte character never matches one of them.
        if (c < 0x80 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
        i += ch.length;
    }
    return !isDeviceName(name);
}

std::string numberedFileName(std::string_view name, int n) {
    const std::string ext = extension(name);
    std::string stem(name.substr(0, name.size() - ext.size()));
    const std::string number = " (" + std::to_string(n) + ")";
    // This is the room left for the stem. For "report.pdf" and n = 2, " (2)" and ".pdf" take 8
    // bytes; when nothing is left, the stem is emptied.
    const size_t room = kMaxFileNameBytes > number.size() + ext.size() ? kMaxFileNameBytes - number.size() - ext.size() : 0;
    if (stem.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + number + ext;
}

std::filesystem::path toFsPath(std::string_view utf8) {
    // A char8_t string makes std::filesystem read the bytes as UTF-8 on every platform, not in the
    // local code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromFsPath(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace quorvel
