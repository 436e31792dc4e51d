/*
 * Keeps the job history in memory and in one JSON file of the form {"version":N,"jobs":[...]},
 * newest job first. open reads and checks the file, sets an unreadable one aside and marks
 * left-over "running" jobs "interrupted"; recordStart, recordEnd, forget and forgetAll change the
 * records under mu_ and then rewrite the whole file through save. While path_ is empty (before
 * open or after close) changes are not kept and save writes nothing. listJson looks at every
 * archive afresh, so its sizes and "zipExists" can differ from what save writes.
 */
#include "job/history.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <random>
#include <unordered_map>
#include <utility>

#include "platform/file.h"
#include "platform/paths.h"

namespace quorvel {

namespace {

using Json = nlohmann::json;

// JSON is written by hand; zipExists and zipSize come as arguments so listJson can pass fresh
// values and recordsJson the stored ones. An empty "ended" is written as null.
void appendRecord(std::string& out, const HistoryRecord& r, bool zipExists, uint64_t zipSize) {
    out += "{\"id\":";
    appendJsonString(out, r.id);
    out += ",\"started\":";
    appendJsonString(out, r.started);
    out += ",\"ended\":";
    if (r.ended.empty()) {
        out += "null";
    } else {
        appendJsonString(out, r.ended);
    }
    out += ",\"status\":";
    appendJsonString(out, r.status);
    out += ",\"zipPath\":";
    appendJsonString(out, r.zipPath);
    out += ",\"zipSize\":";
    out += std::to_string(zipSize);
    out += ",\"zipExists\":";
    out += zipExists ? "true" : "false";
    out += ",\"settings\":";
    out += r.settings;  // a JSON object, checked when it came in
    out += ",\"links\":[";
    for (size_t i = 0; i < r.links.size(); ++i) {
        const HistoryLink& l = r.links[i];
        if (i) out += ',';
        out += "{\"url\":";
        appendJsonString(out, l.url);
        out += ",\"status\":";
        appendJsonString(out, l.status);
        out += ",\"file\":";
        appendJsonString(out, l.file);
        out += ",\"error\":";
        appendJsonString(out, l.error);
        out += '}';
    }
    out += "]}";
}

// Used by save, so the file holds the archive state as recorded at the end of each job.
std::string recordsJson(const std::vector<HistoryRecord>& records) {
    std::string out = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        appendRecord(out, records[i], records[i].zipExists, records[i].zipSize);
    }
    out += ']';
    return out;
}

// The text of a string field, or an error naming it.
Result<std::string> stringField(const Json& o, const char* key, bool nullable = false) {
    // A missing key, or a null when nullable, reads as an empty string; a present value that is
    // not a string is an error, so a saved null "ended" reads back as "".
    const auto it = o.find(key);
    if (it == o.end() || (nullable && it->is_null())) return std::string();
    if (!it->is_string()) return Error{std::string("\"") + key + "\" is not a string"};
    return it->get<std::string>();
}

Result<HistoryRecord> readRecord(const Json& o) {
    if (!o.is_object()) return Error{"a job is not an object"};
    HistoryRecord r;
    // Of the five record strings only "ended" may be null; the first bad one ends the whole read.
    for (auto [key, field, nullable] : {std::tuple{"id", &r.id, false}, {"started", &r.started, false},
                                        {"ended", &r.ended, true}, {"status", &r.status, false},
                                        {"zipPath", &r.zipPath, false}}) {
        auto text = stringField(o, key, nullable);
        if (!text) return text.error();
        *field = std::move(*text);
    }
    // Only the id and the status must be non-empty.
    if (r.id.empty() || r.status.empty()) return Error{"a job without an id or a status"};
    // "zipSize", "zipExists" and "settings" are optional and keep the record's defaults when
    // absent; a negative or fractional size is refused.
    if (const auto it = o.find("zipSize"); it != o.end()) {
        if (!it->is_number_unsigned()) return Error{"\"zipSize\" is not a size"};
        r.zipSize = it->get<uint64_t>();
    }
    if (const auto it = o.find("zipExists"); it != o.end()) {
        if (!it->is_boolean()) return Error{"\"zipExists\" is not a boolean"};
        r.zipExists = it->get<bool>();
    }
    if (const auto it = o.find("settings"); it != o.end()) {
        if (!it->is_object()) return Error{"\"settings\" is not an object"};
        // Stored as compact text from dump, which appendRecord later inserts unchanged.
        r.settings = it->dump();
    }
    const auto links = o.find("links");
    // "links" is required but may be an empty list.
    if (links == o.end() || !links->is_array()) return Error{"\"links\" is not a list"};
    for (const Json& l : *links) {
        if (!l.is_object()) return Error{"a link is not an object"};
        HistoryLink link;
        for (auto [key, field] : {std::pair{"url", &link.url}, {"status", &link.status}, {"file", &link.file},
                                  {"error", &link.error}}) {
            auto text = stringField(l, key);
            if (!text) return text.error();
            *field = std::move(*text);
        }
        r.links.push_back(std::move(link));
    }
    return r;
}

Result<std::vector<HistoryRecord>> parseHistory(const std::string& text) {
    // Parsed without a callback and with exceptions off, so malformed text gives a discarded value
    // instead of throwing.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return Error{"not JSON"};
    if (!doc.is_object()) return Error{"not a JSON object"};
    const auto version = doc.find("version");
    // The version must be exactly kHistoryVersion; any other makes the file unreadable, and open
    // then sets it aside.
    if (version == doc.end() || !version->is_number_integer()) return Error{"no version"};
    if (version->get<int64_t>() != kHistoryVersion)
        return Error{"version " + std::to_string(version->get<int64_t>()) + " is not " + std::to_string(kHistoryVersion)};
    const auto jobs = doc.find("jobs");
    if (jobs == doc.end() || !jobs->is_array()) return Error{"no list of jobs"};
    std::vector<HistoryRecord> records;
    for (const Json& job : *jobs) {
        auto record = readRecord(job);
        // One bad record rejects the whole file rather than being skipped.
        if (!record) return record.error();
        records.push_back(std::move(*record));
    }
    // Keeps the first kMaxHistoryJobs, which are the newest because recordStart inserts at the
    // front.
    if (records.size() > kMaxHistoryJobs) records.resize(kMaxHistoryJobs);
    return records;
}

// Reads in 64 KiB pieces until readSome gives 0; an open error keeps its kind, which open uses to
// treat NotFound as an empty history.
Result<std::string> readWholeFile(const std::string& path) {
    auto file = openForRead(path);
    if (!file) return file.error();
    std::string text;
    char buf[65536];
    for (;;) {
        auto got = readSome(*file, buf, sizeof buf);
        if (!got) return got.error();
        if (*got == 0) return text;
        text.append(buf, *got);
    }
}

// The id is the UTC time with '-' and ':' removed, shaped "YYYYMMDDTHHMMSSZ", then '-' and six hex
// digits taken from the lowest bits of one random value, lowest first; the generator is seeded
// once per thread.
std::string newJobId(std::time_t now) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = utcTimestamp(now);
    std::erase_if(id, [](char c) { return c == '-' || c == ':'; });
    id += '-';
    for (uint64_t bits = rng(), i = 0; i < 6; ++i, bits >>= 4) id += kHex[bits & 15];
    return id;
}

// "history.json.bad-20261215-164500", counted on when taken.
std::string asideName(const std::string& path, std::time_t now) {
    // Removing '-', ':' and 'Z' and turning 'T' into '-' gives "YYYYMMDD-HHMMSS"; while that name
    // exists, "-2", "-3" and so on are appended until statPath finds nothing.
    std::string stamp = utcTimestamp(now);
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':' || c == 'Z'; });
    std::replace(stamp.begin(), stamp.end(), 'T', '-');
    std::string aside = path + ".bad-" + stamp;
    for (int n = 2; statPath(aside); ++n) aside = path + ".bad-" + stamp + "-" + std::to_string(n);
    return aside;
}

}  // namespace

// Uses the re-entrant gmtime variant for each platform; the 20-character result fits buf, and
// because the fields run from year down to second, comparing these strings orders them by time.
std::string utcTimestamp(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// A function-local static, made on the first call and shared by the whole process.
JobHistory& jobHistory() {
    static JobHistory history;
    return history;
}

// The folder under userDataDir is "Quorvel" on Windows and "quorvel" elsewhere.
Result<std::string> historyPath() {
    auto data = userDataDir();
    if (!data) return data.error();
#ifdef _WIN32
    return joinPath(joinPath(*data, "Quorvel"), "history.json");
#else
    return joinPath(joinPath(*data, "quorvel"), "history.json");
#endif
}

// Never fails; problems come back as console notes. A missing file starts an empty history with no
// note, another read error starts one with a note, and a file that does not parse is renamed aside
// first; path_ is set in every case.
std::vector<std::string> JobHistory::open(std::string path) {
    std::vector<std::string> notes;
    std::vector<HistoryRecord> records;
    bool interrupted = false;
    if (auto text = readWholeFile(path); text) {
        if (auto parsed = parseHistory(*text); parsed) {
            records = std::move(*parsed);
            for (HistoryRecord& r : records) {
                // A job still "running" at open had no recordEnd, so it is marked and the file is
                // saved at once.
                if (r.status != "running") continue;
                r.status = "interrupted";
                interrupted = true;
            }
        } else {
            const std::string aside = asideName(path, std::time(nullptr));
            auto moved = renameFile(path, aside);
            notes.push_back(moved ? "⚠ the history could not be read (" + parsed.error().message + "): kept as " +
                                        aside + ", a new one begins"
                                  : "⚠ the history could not be read (" + parsed.error().message +
                                        ") nor set aside: " + moved.error().message);
        }
    } else if (text.error().kind != ErrorKind::NotFound) {
        notes.push_back("⚠ the history could not be read: " + text.error().message);
    }
    {
        // save takes mu_ itself, so it is called only after this lock is let go.
        std::lock_guard lock(mu_);
        path_ = std::move(path);
        records_ = std::move(records);
    }
    if (interrupted)
        if (auto saved = save(); !saved) notes.push_back("⚠ could not write the history: " + saved.error().message);
    return notes;
}

// Afterwards recordStart and save write nothing until open is called again.
void JobHistory::close() {
    std::lock_guard lock(mu_);
    path_.clear();
    records_.clear();
}

Result<void> JobHistory::save() {
    // saveMu_ spans the whole write so saves cannot interleave; the text is built under mu_ but
    // written outside it, so readers never wait on the disk.
    std::lock_guard order(saveMu_);
    std::string path, text;
    {
        std::lock_guard lock(mu_);
        // With no path there is nothing to write, which counts as success.
        if (path_.empty()) return {};
        path = path_;
        text = "{\"version\":" + std::to_string(kHistoryVersion) + ",\"jobs\":" + recordsJson(records_) + "}\n";
    }
    // The folder is made on every save, in case it was removed since open.
    if (auto made = createDirectories(dirName(path), 0755); !made) return made.error();
    return replaceFileContent(path, text);
}

// The id comes back even when saving fails, since the record is already in memory; with no path
// the id is empty and nothing is recorded. Every link starts "queued", and settings are copied
// only when the request has some.
JobHistory::Started JobHistory::recordStart(const startRequest& req) {
    const std::time_t now = std::time(nullptr);
    HistoryRecord r;
    r.id = newJobId(now);
    r.started = utcTimestamp(now);
    r.status = "running";
    if (!req.Settings.empty()) r.settings = req.Settings;
    for (const std::string& url : req.URLs) r.links.push_back(HistoryLink{url, "queued", "", ""});
    {
        std::lock_guard lock(mu_);
        if (path_.empty()) return {"", {}};
        records_.insert(records_.begin(), r);
        // Over the limit, the oldest records fall off the end.
        if (records_.size() > kMaxHistoryJobs) records_.resize(kMaxHistoryJobs);
    }
    return {r.id, save()};
}

Result<void> JobHistory::recordEnd(const std::string& id, const JobSnapshot& end, std::string status) {
    // The archive is looked at before the lock is taken, and only for a finished job that named
    // one.
    std::optional<FileInfo> archive;
    if (end.Done && !end.ZipPath.empty())
        if (auto st = statPath(end.ZipPath)) archive = *st;
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(records_.begin(), records_.end(), [&](const HistoryRecord& r) { return r.id == id; });
        if (it == records_.end()) return {};  // forgotten while it ran, or never recorded
        it->ended = utcTimestamp(std::time(nullptr));
        it->status = std::move(status);
        // A job that did not finish keeps no archive path.
        it->zipPath = end.Done ? end.ZipPath : std::string();
        it->zipExists = archive.has_value();
        it->zipSize = archive ? archive->size : 0;
        // Links are replaced only when the snapshot has items; each file shown is the entry name,
        // else the base name of the file, else "".
        if (end.Items) {
            it->links.clear();
            for (const Item& item : *end.Items)
                it->links.push_back(HistoryLink{item.URL, item.Status, !item.Entry.empty() ? item.Entry
                                                : item.File.empty() ? "" : baseName(item.File),
                                                item.Error});
        }
    }
    return save();
}

std::string JobHistory::listJson() const {
    // Archives come and go between runs: each is looked at for every answer,
    // outside the lock, and the records are written out under it without a copy.
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mu_);
        for (const HistoryRecord& r : records_)
            if (!r.zipPath.empty()) paths.push_back(r.zipPath);
    }
    // Paths repeated across records are looked at once, since emplace keeps the first entry.
    std::unordered_map<std::string, Result<FileInfo>> archives;
    for (std::string& path : paths) {
        auto st = statPath(path);
        archives.emplace(std::move(path), std::move(st));
    }
    std::lock_guard lock(mu_);
    std::string out;
    // Reserves the last answer's length plus an eighth, so the string seldom grows again.
    out.reserve(lastListSize_ + lastListSize_ / 8);
    out += '[';
    for (size_t i = 0; i < records_.size(); ++i) {
        if (i) out += ',';
        const HistoryRecord& r = records_[i];
        const auto found = r.zipPath.empty() ? archives.end() : archives.find(r.zipPath);
        // A failed look or a directory counts as missing, and the size then falls back to the one
        // recorded at the end.
        const bool exists = found != archives.end() && found->second && !found->second->isDirectory;
        appendRecord(out, r, exists, exists ? found->second->size : r.zipSize);
    }
    out += ']';
    lastListSize_ = out.size();
    return out;
}

// Gives the recorded path even if the archive is gone now.
std::optional<std::string> JobHistory::archiveOf(const std::string& id) const {
    std::lock_guard lock(mu_);
    for (const HistoryRecord& r : records_)
        if (r.id == id && !r.zipPath.empty()) return r.zipPath;
    return std::nullopt;
}

// Unknown ids give false without a save; when the save fails the record stays removed from memory
// but the error is returned.
Result<bool> JobHistory::forget(const std::string& id) {
    {
        std::lock_guard lock(mu_);
        const auto removed = std::erase_if(records_, [&](const HistoryRecord& r) { return r.id == id; });
        if (removed == 0) return false;
    }
    if (auto saved = save(); !saved) return saved.error();
    return true;
}

// With no path the records are cleared and nothing is written.
Result<void> JobHistory::forgetAll() {
    {
        std::lock_guard lock(mu_);
        records_.clear();
    }
    return save();
}

}  // namespace quorvel
