#include "web/start_request_json.h"

#include <nlohmann/json.hpp>

#include <span>

#include "platform/paths.h"
#include "tools/playlist_items.h"
#include "web/http.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// Checks a text value (and may rewrite it); the error names the key.
using TextCheck = Result<void> (*)(std::string_view key, std::string& value);
// Checks one element of a list, at its 1-based position (and may rewrite it).
using ElementCheck = Result<void> (*)(std::string_view key, size_t position, std::string& value);

// What a key holds. A list takes strings, at most kMaxLinks of them, counted
// while the body is read; without an element check a null counts as "".
enum class Kind { Text, Boolean, Crf, Count, TextList };

struct KeyField {
    std::string_view key;
    Kind kind;
    std::string startRequest::*text = nullptr;
    std::vector<std::string> startRequest::*list = nullptr;
    bool startRequest::*flag = nullptr;
    int64_t startRequest::*count = nullptr;
    uint64_t max = 0;                // a count's highest value
    TextCheck check = nullptr;       // for a text
    ElementCheck element = nullptr;  // for a list's elements
};

Result<void> checkChoice(std::string_view key, const std::string& value, std::span<const std::string_view> allowed) {
    for (std::string_view a : allowed)
        if (value == a) return {};
    std::string list;
    for (std::string_view a : allowed) list += (list.empty() ? "\"" : ", \"") + std::string(a) + "\"";
    return Error{std::string(key) + " must be one of " + list};
}

constexpr std::string_view kAudioFormats[] = {"m4a", "mp3", "opus", "best"};
constexpr std::string_view kSubtitleModes[] = {"", "embed", "files"};
constexpr size_t kMaxSubLangs = 200;

Result<void> checkAudioFormat(std::string_view key, std::string& value) { return checkChoice(key, value, kAudioFormats); }
Result<void> checkSubtitleMode(std::string_view key, std::string& value) { return checkChoice(key, value, kSubtitleModes); }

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

Result<void> checkLanguageList(std::string_view key, std::string& value) {
    if (isLanguageList(value)) return {};
    return Error{std::string(key) + " must be a list of languages such as \"en,de\" (letters, digits, - . * , _; "
                 "not starting with -; at most " + std::to_string(kMaxSubLangs) + " characters)"};
}

// "items": one selection per link, each checked and put in playlist order.
Result<void> checkSelection(std::string_view key, size_t position, std::string& value) {
    auto selection = playlistSelection(value);
    if (!selection) return Error{"bad selection at position " + std::to_string(position) + " of \"" + std::string(key) + "\""};
    value = std::move(*selection);
    return {};
}

// A new key is one row here. Every key but "urls" is kept in the request's
// Settings for the history.
constexpr KeyField kFields[] = {
    {.key = "urls", .kind = Kind::TextList, .list = &startRequest::URLs},
    {.key = "resolution", .kind = Kind::Text, .text = &startRequest::Resolution},
    {.key = "format", .kind = Kind::Text, .text = &startRequest::Format},
    {.key = "compress", .kind = Kind::Boolean, .flag = &startRequest::Compress},
    {.key = "crf", .kind = Kind::Crf},
    {.key = "preset", .kind = Kind::Text, .text = &startRequest::Preset},
    {.key = "audioBr", .kind = Kind::Text, .text = &startRequest::AudioBr},
    {.key = "zipName", .kind = Kind::Text, .text = &startRequest::ZipName},
    {.key = "outputDir", .kind = Kind::Text, .text = &startRequest::OutputDir},
    {.key = "cookiesFromBrowser", .kind = Kind::Text, .text = &startRequest::CookiesFromBrowser},
    {.key = "cookiesFile", .kind = Kind::Text, .text = &startRequest::CookiesFile},
    {.key = "parallel", .kind = Kind::Count, .count = &startRequest::Parallel, .max = kMaxParallel},
    {.key = "fragments", .kind = Kind::Count, .count = &startRequest::Fragments, .max = kMaxFragments},
    {.key = "items", .kind = Kind::TextList, .list = &startRequest::Items, .element = checkSelection},
    {.key = "audioOnly", .kind = Kind::Boolean, .flag = &startRequest::AudioOnly},
    {.key = "audioFormat", .kind = Kind::Text, .text = &startRequest::AudioFormat, .check = checkAudioFormat},
    {.key = "subtitles", .kind = Kind::Text, .text = &startRequest::Subtitles, .check = checkSubtitleMode},
    {.key = "subLangs", .kind = Kind::Text, .text = &startRequest::SubLangs, .check = checkLanguageList},
    {.key = "autoSubs", .kind = Kind::Boolean, .flag = &startRequest::AutoSubs},
    {.key = "coverAndDetails", .kind = Kind::Boolean, .flag = &startRequest::CoverAndDetails},
};

const KeyField* fieldFor(std::string_view key) {
    for (const auto& kf : kFields)
        if (kf.key == key) return &kf;
    for (const auto& kf : kFields)
        if (equalsIgnoreCase(kf.key, key)) return &kf;
    return nullptr;
}

// A JSON value as the decoder meets it, before it is assigned.
struct Value {
    enum Type { Null, Boolean, Signed, Unsigned, Float, String, Array, Object } type = Null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    std::string* text = nullptr;

    // The error texts never quote the request bytes: they stay one valid UTF-8 line.
    std::string_view typeName() const {
        switch (type) {
            case Null: return "null";
            case Boolean: return "boolean";
            case Signed:
            case Unsigned: return "number";
            case Float: return "number with a fraction or exponent";
            case String: return "string";
            case Array: return "array";
            case Object: return "object";
        }
        return "value";
    }
    bool isInteger() const { return type == Signed || type == Unsigned; }
};

Error typeError(const Value& v, std::string_view key, std::string_view want) {
    return Error{"cannot use " + std::string(v.typeName()) + " as " + std::string(want) + " for key \"" +
                 std::string(key) + "\""};
}

// Assigns a value that is not a list's; the value is one of the scalar types.
Result<void> assignScalar(startRequest& req, const KeyField& kf, const Value& v) {
    if (v.type == Value::Null) return {};
    switch (kf.kind) {
        case Kind::Text:
            if (v.type != Value::String) return typeError(v, kf.key, "a string");
            if (kf.check)
                if (auto r = kf.check(kf.key, *v.text); !r) return r;
            req.*kf.text = std::move(*v.text);
            return {};
        case Kind::Boolean:
            if (v.type != Value::Boolean) return typeError(v, kf.key, "a boolean");
            req.*kf.flag = v.boolean;
            return {};
        case Kind::Crf:
            if (v.type == Value::Signed) {
                req.Crf = v.integer;
                return {};
            }
            if (v.type == Value::Unsigned && v.unsignedInteger <= static_cast<uint64_t>(INT64_MAX)) {
                req.Crf = static_cast<int64_t>(v.unsignedInteger);
                return {};
            }
            if (v.type == Value::Unsigned || v.type == Value::Float)
                return Error{"number out of range or not an integer for key \"crf\""};
            return typeError(v, kf.key, "an integer");
        case Kind::Count:
            if (!v.isInteger()) return typeError(v, kf.key, "an integer");
            if (v.type == Value::Unsigned ? v.unsignedInteger < 1 || v.unsignedInteger > kf.max
                                          : v.integer < 1 || v.integer > static_cast<int64_t>(kf.max))
                return Error{std::string(kf.key) + " must be between 1 and " + std::to_string(kf.max)};
            req.*kf.count = v.type == Value::Unsigned ? static_cast<int64_t>(v.unsignedInteger) : v.integer;
            return {};
        case Kind::TextList: break;
    }
    return typeError(v, kf.key, "a list of strings");
}

// Reads the request as the parser meets it, so nothing is held but the
// fields: unknown keys' values are skipped, and a list that passes its limit
// stops the reading there, so a huge request costs no more than its body.
class StartRequestReader final : public nlohmann::json_sax<Json> {
public:
    startRequest req;
    Json settings = Json::object();
    std::optional<Error> error;
    std::optional<size_t> syntaxErrorAt;
    bool topLevelNull = false;
    // A list passed kMaxLinks: reading ended there, with that list one entry over.
    bool overLimit = false;

    bool null() override { return scalar(Value{}); }
    bool boolean(bool b) override { return scalar(Value{Value::Boolean, b}); }
    bool number_integer(number_integer_t n) override { return scalar(Value{Value::Signed, false, n}); }
    bool number_unsigned(number_unsigned_t n) override { return scalar(Value{Value::Unsigned, false, 0, n}); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value{Value::Float}); }
    bool string(string_t& s) override { return scalar(Value{Value::String, false, 0, 0, &s}); }
    bool binary(binary_t&) override { return scalar(Value{Value::Object}); }

    bool start_object(std::size_t) override { return open(Value{Value::Object}); }
    bool start_array(std::size_t) override { return open(Value{Value::Array}); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ == 1) field_ = fieldFor(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // Only a parse error's byte is of use; its text would quote the request.
        if (const auto* pe = dynamic_cast<const nlohmann::detail::parse_error*>(&e)) syntaxErrorAt = pe->byte;
        else syntaxErrorAt = 0;
        return false;
    }

private:
    bool fail(Error e) {
        error = std::move(e);
        return false;
    }

    // A value at the top, as a field's value, or inside a list.
    bool scalar(const Value& v) {
        if (depth_ == 0) {
            if (v.type == Value::Null) {
                topLevelNull = true;
                return true;
            }
            return fail(Error{"cannot use " + std::string(v.typeName()) + " as the request object"});
        }
        if (depth_ == 1) {
            if (!field_) return true;
            if (field_->kind == Kind::TextList) {
                if (v.type == Value::Null) return true;
                return fail(typeError(v, field_->key, "a list of strings"));
            }
            Json kept;
            if (v.type != Value::Null) kept = keptForSettings(v);
            if (auto r = assignScalar(req, *field_, v); !r) return fail(r.error());
            if (v.type != Value::Null) settings[std::string(field_->key)] = std::move(kept);
            return true;
        }
        if (depth_ == 2 && listOpen_) {
            const bool nullIsEmpty = field_->element == nullptr;
            if ((v.type != Value::Null || !nullIsEmpty) && v.type != Value::String)
                return fail(typeError(v, field_->key, "a string"));
            if (list_.size() == kMaxLinks) {
                // One more than the limit is enough for checkStartRequest to refuse.
                list_.emplace_back();
                req.*field_->list = std::move(list_);
                overLimit = true;
                return false;
            }
            // A copy, not the parser's buffer: that one grew by doubling and may
            // be nearly twice the text, which ten thousand links would feel.
            list_.push_back(v.type == Value::String ? std::string(*v.text) : std::string());
            if (field_->element)
                if (auto r = field_->element(field_->key, list_.size(), list_.back()); !r) return fail(r.error());
        }
        return true;
    }

    bool open(const Value& v) {
        if (depth_ == 0 && v.type != Value::Object)
            return fail(Error{"cannot use " + std::string(v.typeName()) + " as the request object"});
        if (depth_ == 1 && field_) {
            if (field_->kind != Kind::TextList || v.type != Value::Array)
                return fail(typeError(v, field_->key, field_->kind == Kind::TextList ? "a list of strings" : wantFor(*field_)));
            listOpen_ = true;
            list_.clear();
        } else if (depth_ == 2 && listOpen_) {
            return fail(typeError(v, field_->key, "a string"));
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1 && listOpen_) {
            listOpen_ = false;
            // The history keeps every chosen list but the links themselves.
            if (field_->list != &startRequest::URLs) settings[std::string(field_->key)] = list_;
            req.*field_->list = std::move(list_);
            list_ = {};
        }
        return true;
    }

    static std::string_view wantFor(const KeyField& kf) {
        switch (kf.kind) {
            case Kind::Text: return "a string";
            case Kind::Boolean: return "a boolean";
            case Kind::Crf:
            case Kind::Count: return "an integer";
            case Kind::TextList: break;
        }
        return "a list of strings";
    }

    static Json keptForSettings(const Value& v) {
        switch (v.type) {
            case Value::Boolean: return v.boolean;
            case Value::Signed: return v.integer;
            case Value::Unsigned: return v.unsignedInteger;
            case Value::String: return *v.text;
            default: return nullptr;
        }
    }

    size_t depth_ = 0;
    const KeyField* field_ = nullptr;
    bool listOpen_ = false;
    std::vector<std::string> list_;
};

}  // namespace

Result<startRequest> decodeStartRequest(std::string_view body) {
    StartRequestReader reader;
    // Not strict: the first value counts and whatever follows it is ignored.
    const bool parsed = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, false);
    if (reader.error) return *reader.error;
    if (reader.overLimit) return std::move(reader.req);
    if (!parsed || reader.syntaxErrorAt) {
        if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error{"unexpected end of JSON input"};
        if (reader.syntaxErrorAt) return Error{"syntax error at byte " + std::to_string(*reader.syntaxErrorAt)};
        return Error{"invalid JSON"};
    }
    if (reader.topLevelNull) return startRequest{};
    startRequest req = std::move(reader.req);
    if (req.Items.size() > req.URLs.size()) return Error{"more items than urls"};
    // The history keeps what was chosen, under the keys the page sends.
    req.Settings = reader.settings.dump(-1, ' ', false, Json::error_handler_t::replace);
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
    for (const auto& kf : kFields)
        if (kf.kind == Kind::TextList && (req.*kf.list).size() > kMaxLinks)
            return "too many links (at most " + std::to_string(kMaxLinks) + ")";
    // Refused here, not after every download: the archive must be writable as
    // named, and a name Windows can't make (CON.zip, "a.zip.") fails only there.
    if (!isPlainFileName(req.ZipName) || !isPortableFileName(req.ZipName)) return "bad zip name";
    // A NUL ends the path at the system call: the folder used would not be the one named.
    if (req.OutputDir.find('\0') != std::string::npos) return "bad output folder";
    if (req.CookiesFile.find('\0') != std::string::npos) return "bad cookies file";
    return std::nullopt;
}

}  // namespace quorvel
