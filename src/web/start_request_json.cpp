#include "web/start_request_json.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/paths.h"
#include "tools/playlist_items.h"
#include "web/http.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// The error texts never quote the request bytes: they stay one valid UTF-8 line.
std::string typeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float: return "number with a fraction or exponent";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "number";
        default: return v.type_name();
    }
}

Error typeError(const Json& v, std::string_view key, std::string_view want) {
    return Error{"cannot use " + typeName(v) + " as " + std::string(want) + " for key \"" + std::string(key) + "\""};
}

Result<void> readString(const Json& v, std::string_view key, std::string& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, key, "a string");
    out = v.get<std::string>();
    return {};
}

// A whole number from 1 to max; null leaves the default.
Result<void> readCount(const Json& v, std::string_view key, uint64_t max, int64_t& out) {
    if (v.is_null()) return {};
    if (!v.is_number_integer()) return typeError(v, key, "an integer");
    if (v.is_number_unsigned() ? v.get<uint64_t>() < 1 || v.get<uint64_t>() > max
                               : v.get<int64_t>() < 1 || v.get<int64_t>() > static_cast<int64_t>(max))
        return Error{std::string(key) + " must be between 1 and " + std::to_string(max)};
    out = v.get<int64_t>();
    return {};
}

// "items": one selection per link, each checked and put in playlist order.
Result<void> readItems(const Json& v, std::string_view key, std::vector<std::string>& out) {
    if (v.is_null()) return {};
    if (!v.is_array()) return typeError(v, key, "a list of strings");
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return typeError(e, key, "a string");
        auto selection = playlistSelection(e.get_ref<const std::string&>());
        if (!selection) return Error{"bad selection at position " + std::to_string(items.size() + 1) + " of \"items\""};
        items.push_back(std::move(*selection));
    }
    out = std::move(items);
    return {};
}

Result<void> readBool(const Json& v, std::string_view key, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return typeError(v, key, "a boolean");
    out = v.get<bool>();
    return {};
}

// A string from a closed set; the message names the key and every allowed value.
template <size_t N>
Result<void> readChoice(const Json& v, std::string_view key, const std::string_view (&allowed)[N], std::string& out) {
    std::string value;
    if (auto r = readString(v, key, value); !r || v.is_null()) return r;
    for (std::string_view a : allowed)
        if (value == a) {
            out = std::move(value);
            return {};
        }
    std::string list;
    for (std::string_view a : allowed) list += (list.empty() ? "\"" : ", \"") + std::string(a) + "\"";
    return Error{std::string(key) + " must be one of " + list};
}

constexpr std::string_view kAudioFormats[] = {"m4a", "mp3", "opus", "best"};
constexpr std::string_view kSubtitleModes[] = {"", "embed", "files"};
constexpr size_t kMaxSubLangs = 200;

// The list reaches yt-dlp's command line as one argument: a leading "-" would
// make it an option, and anything beyond these characters has no place in a
// language list ("en.*", "all,-live_chat", "pt-BR", "zh_Hans").
[[nodiscard]] bool isLanguageList(std::string_view list) {
    if (list.size() > kMaxSubLangs || list.starts_with('-')) return false;
    for (char c : list) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '*' || c == ',' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<void> readLanguageList(const Json& v, std::string_view key, std::string& out) {
    std::string value;
    if (auto r = readString(v, key, value); !r || v.is_null()) return r;
    if (!isLanguageList(value))
        return Error{std::string(key) + " must be a list of languages such as \"en,de\" (letters, digits, - . * , _; "
                     "not starting with -; at most " + std::to_string(kMaxSubLangs) + " characters)"};
    out = std::move(value);
    return {};
}

enum class Field {
    URLs, Resolution, Format, Compress, Crf, Preset, AudioBr, ZipName, OutputDir, CookiesFromBrowser, CookiesFile, Parallel,
    Fragments, Items, AudioOnly, AudioFormat, Subtitles, SubLangs, AutoSubs, CoverAndDetails
};

struct KeyField {
    std::string_view key;
    Field field;
};

constexpr KeyField kFields[] = {
    {"urls", Field::URLs},           {"resolution", Field::Resolution}, {"format", Field::Format},
    {"compress", Field::Compress},   {"crf", Field::Crf},               {"preset", Field::Preset},
    {"audioBr", Field::AudioBr},     {"zipName", Field::ZipName},       {"outputDir", Field::OutputDir},
    {"cookiesFromBrowser", Field::CookiesFromBrowser},                  {"cookiesFile", Field::CookiesFile},
    {"parallel", Field::Parallel},   {"fragments", Field::Fragments}, {"items", Field::Items},
    {"audioOnly", Field::AudioOnly}, {"audioFormat", Field::AudioFormat},
    {"subtitles", Field::Subtitles}, {"subLangs", Field::SubLangs},     {"autoSubs", Field::AutoSubs},
    {"coverAndDetails", Field::CoverAndDetails},
};

const KeyField* fieldFor(std::string_view key) {
    for (const auto& kf : kFields)
        if (kf.key == key) return &kf;
    for (const auto& kf : kFields)
        if (equalsIgnoreCase(kf.key, key)) return &kf;
    return nullptr;
}

Result<void> assign(startRequest& req, const KeyField& kf, const Json& v) {
    switch (kf.field) {
        case Field::URLs: {
            if (v.is_null()) return {};
            if (!v.is_array()) return typeError(v, kf.key, "a list of strings");
            std::vector<std::string> urls;
            urls.reserve(v.size());
            for (const auto& e : v) {
                if (!e.is_null() && !e.is_string()) return typeError(e, kf.key, "a string");
                urls.push_back(e.is_string() ? e.get<std::string>() : std::string());
            }
            req.URLs = std::move(urls);
            return {};
        }
        case Field::Compress: return readBool(v, kf.key, req.Compress);
        case Field::Crf:
            if (v.is_null()) return {};
            if (v.is_number_integer() && !v.is_number_unsigned()) {
                req.Crf = v.get<int64_t>();
                return {};
            }
            if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
                req.Crf = static_cast<int64_t>(v.get<uint64_t>());
                return {};
            }
            if (v.is_number()) return Error{"number out of range or not an integer for key \"crf\""};
            return typeError(v, kf.key, "an integer");
        case Field::Parallel: return readCount(v, kf.key, kMaxParallel, req.Parallel);
        case Field::Fragments: return readCount(v, kf.key, kMaxFragments, req.Fragments);
        case Field::Resolution: return readString(v, kf.key, req.Resolution);
        case Field::Format: return readString(v, kf.key, req.Format);
        case Field::Preset: return readString(v, kf.key, req.Preset);
        case Field::AudioBr: return readString(v, kf.key, req.AudioBr);
        case Field::ZipName: return readString(v, kf.key, req.ZipName);
        case Field::OutputDir: return readString(v, kf.key, req.OutputDir);
        case Field::CookiesFromBrowser: return readString(v, kf.key, req.CookiesFromBrowser);
        case Field::CookiesFile: return readString(v, kf.key, req.CookiesFile);
        case Field::Items: return readItems(v, kf.key, req.Items);
        case Field::AudioOnly: return readBool(v, kf.key, req.AudioOnly);
        case Field::AudioFormat: return readChoice(v, kf.key, kAudioFormats, req.AudioFormat);
        case Field::Subtitles: return readChoice(v, kf.key, kSubtitleModes, req.Subtitles);
        case Field::SubLangs: return readLanguageList(v, kf.key, req.SubLangs);
        case Field::AutoSubs: return readBool(v, kf.key, req.AutoSubs);
        case Field::CoverAndDetails: return readBool(v, kf.key, req.CoverAndDetails);
    }
    return {};
}

}  // namespace

Result<startRequest> decodeStartRequest(std::string_view body) {
    Json doc;
    try {
        // The stream form reads the first value and ignores whatever follows it.
        std::istringstream in{std::string(body)};
        in >> doc;
    } catch (const Json::parse_error& e) {
        if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error{"unexpected end of JSON input"};
        return Error{"syntax error at byte " + std::to_string(e.byte)};
    } catch (const std::exception&) {
        return Error{"invalid JSON"};
    }
    startRequest req;
    if (doc.is_null()) return req;
    if (!doc.is_object()) return Error{"cannot use " + typeName(doc) + " as the request object"};
    Json settings = Json::object();
    for (const auto& [key, value] : doc.items()) {
        if (const KeyField* kf = fieldFor(key)) {
            if (auto r = assign(req, *kf, value); !r) return r.error();
            // The history keeps what was chosen, under the keys the page sends.
            if (kf->field != Field::URLs && !value.is_null()) settings[std::string(kf->key)] = value;
        }
    }
    if (req.Items.size() > req.URLs.size()) return Error{"more items than urls"};
    req.Settings = settings.dump(-1, ' ', false, Json::error_handler_t::replace);
    return req;
}

void applyStartDefaults(startRequest& req) {
    if (req.Resolution.empty()) req.Resolution = "720";
    if (req.Format.empty()) req.Format = "mp4";
    if (req.Crf == 0) req.Crf = 28;
    if (req.Preset.empty()) req.Preset = "medium";
    if (req.ZipName.empty()) req.ZipName = "videos.zip";
    if (req.Parallel == 0) req.Parallel = 1;
    if (req.Fragments == 0) req.Fragments = defaultFragments(req.Parallel);
    if (req.AudioFormat.empty()) req.AudioFormat = "m4a";
    if (req.SubLangs.empty()) req.SubLangs = "en";
}

namespace {

// The archive is written as outputDir + zipName: a separator or ".." would put
// it elsewhere, and control characters make names no file manager shows right.
bool isPlainFileName(std::string_view name) {
    if (name.find("..") != std::string_view::npos) return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> checkStartRequest(const startRequest& req) {
    if (req.URLs.size() > kMaxLinks) return "too many links (at most " + std::to_string(kMaxLinks) + ")";
    // Refused here, not after every download: the archive must be writable as
    // named, and a name Windows can't make (CON.zip, "a.zip.") fails only there.
    if (!isPlainFileName(req.ZipName) || !isPortableFileName(req.ZipName)) return "bad zip name";
    // A NUL ends the path at the system call: the folder used would not be the one named.
    if (req.OutputDir.find('\0') != std::string::npos) return "bad output folder";
    if (req.CookiesFile.find('\0') != std::string::npos) return "bad cookies file";
    return std::nullopt;
}

}  // namespace quorvel
