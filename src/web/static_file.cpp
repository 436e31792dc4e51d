/*
 * Answers a request for one file on disk, including conditional requests and byte ranges.
 * serveFile opens and stats the file, sets Last-Modified, then lets checkPreconditions pick 304,
 * 412 or a full answer. It takes the content type from the path and the first 16 bytes, and
 * requestedRanges decides between the whole file, one range or several. The body is a list of
 * parts: slices of the shared open file, plus literal text for multipart boundaries.
 */
#include <random>

#include "platform/file.h"
#include "web/byte_ranges.h"
#include "web/content_type.h"
#include "web/handlers.h"
#include "web/http_date.h"

namespace quorvel {

namespace {

enum class Precondition { Proceed, NotModified, Failed };

// Only a header whose value, with spaces and tabs trimmed, is exactly one "*" counts; "*, x" does
// not, and an empty value gives npos and fails. Every header of that name is checked, not just the
// first.
[[nodiscard]] bool anyFieldIsStar(const HttpRequest& req, std::string_view name) {
    for (const auto& [k, v] : req.headers) {
        if (!equalsIgnoreCase(k, name)) continue;
        const auto first = v.find_first_not_of(" \t");
        const auto last = v.find_last_not_of(" \t");
        if (first != std::string::npos && first == last && v[first] == '*') return true;
    }
    return false;
}

// A missing header and one that does not parse as a date both give nullopt, so a malformed date is
// treated as if it were absent.
std::optional<std::time_t> dateHeader(const HttpRequest& req, std::string_view name) {
    const auto value = findHeader(req, name);
    return value ? parseHttpDate(*value) : std::nullopt;
}

// The evaluation order of RFC 7232 section 6. No entity tag is ever sent, so an
// entity-tag list matches nothing and only "*" (the file exists) matches.
Precondition checkPreconditions(const HttpRequest& req, std::time_t modified, bool getOrHead) {
    // If-Unmodified-Since is read only when If-Match is absent; a file changed after that date
    // fails.
    if (findHeader(req, "If-Match")) {
        if (!anyFieldIsStar(req, "If-Match")) return Precondition::Failed;
    } else if (const auto since = dateHeader(req, "If-Unmodified-Since"); since && modified > *since) {
        return Precondition::Failed;
    }
    // If-Modified-Since is read only without If-None-Match and only for GET or HEAD. For example,
    // modified 1000 and since 1000 counts as unchanged and gives 304.
    if (findHeader(req, "If-None-Match")) {
        if (anyFieldIsStar(req, "If-None-Match")) return getOrHead ? Precondition::NotModified : Precondition::Failed;
    } else if (getOrHead) {
        if (const auto since = dateHeader(req, "If-Modified-Since"); since && modified <= *since)
            return Precondition::NotModified;
    }
    return Precondition::Proceed;
}

// Ranges apply to GET only, and only while If-Range, when present, names the current date.
RangeRequest requestedRanges(const HttpRequest& req, std::time_t modified, uint64_t size) {
    // Every early return gives a default-constructed RangeRequest.
    if (req.method != "GET") return {};
    const auto range = findHeader(req, "Range");
    if (!range) return {};
    if (findHeader(req, "If-Range")) {
        const auto validator = dateHeader(req, "If-Range");
        // An If-Range holding an entity tag does not parse as a date, so it drops the ranges; a
        // date must equal the modification second exactly.
        if (!validator || *validator != modified) return {};
    }
    RangeRequest request = parseRangeHeader(*range, size);
    if (request.verdict == RangeVerdict::Satisfiable) {
        // Overlapping ranges could make the answer far larger than the file; send the file once instead.
        uint64_t total = 0;
        // For example, a size of 100 with 0-99 and 50-99 sums to 150, which exceeds 100, so the
        // whole file goes out once.
        for (const ByteRange& r : request.ranges) total += r.length;
        if (total > size) return {};
    }
    return request;
}

// The end is inclusive: first 90 and length 10 on a size of 100 give "bytes 90-99/100"; a length
// of 0 would underflow.
std::string contentRange(const ByteRange& r, uint64_t size) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1) + "/" +
           std::to_string(size);
}

std::string makeBoundary() {
    // Each thread seeds its own engine once, so no lock is needed; 32 hex digits take the low four
    // bits of 32 draws.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (char& c : out) c = kHex[engine() & 15];
    return out;
}

// A failed read gives an empty sample rather than an error; a short file gives as many bytes as it
// has.
std::string sniffedBytes(File& file) {
    char head[16];
    const auto got = readAt(file, 0, head, sizeof head);
    return got ? std::string(head, *got) : std::string();
}

// Any kind other than these two becomes a 500.
void answerOpenFailure(HttpResponse& res, ErrorKind failure) {
    switch (failure) {
        case ErrorKind::NotFound: writePlainError(res, 404, "404 page not found"); return;
        case ErrorKind::AccessDenied: writePlainError(res, 403, "403 Forbidden"); return;
        default: writePlainError(res, 500, "500 Internal Server Error"); return;
    }
}

}  // namespace

void serveFile(const HttpRequest& req, HttpResponse& res, const std::string& path) {
    auto file = openForRead(path);
    if (!file) return answerOpenFailure(res, file.error().kind);
    const auto info = fileInfo(*file);
    if (!info) return answerOpenFailure(res, ErrorKind::Other);
    // A folder opens fine on POSIX but is no file to send; Windows refuses it outright.
    if (info->isDirectory) return answerOpenFailure(res, ErrorKind::AccessDenied);
    const uint64_t size = info->size;

    // Set before the preconditions so that a 304 answer also carries it.
    setHeader(res, "Last-Modified", formatHttpDate(info->modified));
    switch (checkPreconditions(req, info->modified, req.method == "GET" || req.method == "HEAD")) {
        case Precondition::NotModified: res.status = 304; return;
        case Precondition::Failed: writePlainError(res, 412, "412 Precondition Failed"); return;
        case Precondition::Proceed: break;
    }

    const std::string type = contentTypeFor(path, sniffedBytes(*file));
    setHeader(res, "Accept-Ranges", "bytes");
    const RangeRequest ranges = requestedRanges(req, info->modified, size);
    if (ranges.verdict == RangeVerdict::Unsatisfiable) {
        writePlainError(res, 416, "416 Range Not Satisfiable");
        setHeader(res, "Content-Range", "bytes */" + std::to_string(size));
        return;
    }

    // Ownership of the open file moves into the response; each file part then refers to it by
    // offset and length.
    res.file = std::make_shared<File>(std::move(*file));
    res.parts.clear();
    if (ranges.verdict == RangeVerdict::Ignore) {
        setHeader(res, "Content-Type", type);
        // An empty file gets no body part at all.
        if (size > 0) res.parts.push_back(BodyPart{{}, 0, size, true});
        return;
    }
    res.status = 206;
    if (ranges.ranges.size() == 1) {
        const ByteRange& r = ranges.ranges.front();
        setHeader(res, "Content-Type", type);
        setHeader(res, "Content-Range", contentRange(r, size));
        res.parts.push_back(BodyPart{{}, r.first, r.length, true});
        return;
    }
    const std::string boundary = makeBoundary();
    setHeader(res, "Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (size_t i = 0; i < ranges.ranges.size(); ++i) {
        const ByteRange& r = ranges.ranges[i];
        // The first delimiter has no leading CRLF; later ones begin with the CRLF that ends the
        // previous part's bytes.
        std::string head = i == 0 ? "--" : "\r\n--";
        head += boundary;
        head += "\r\nContent-Type: " + type + "\r\nContent-Range: " + contentRange(r, size) + "\r\n\r\n";
        res.parts.push_back(BodyPart{std::move(head), 0, 0, false});
        res.parts.push_back(BodyPart{{}, r.first, r.length, true});
    }
    // The closing delimiter ends in "--".
    res.parts.push_back(BodyPart{"\r\n--" + boundary + "--\r\n", 0, 0, false});
}

}  // namespace quorvel
