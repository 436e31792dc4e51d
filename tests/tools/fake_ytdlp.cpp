// fake_ytdlp: a stand-in for yt-dlp that does what its link says.
//
// The link is the last argument. Everything from "fake:" on is read as
//   fake:MODE?KEY=VALUE&KEY=VALUE...
// Anything before "fake:" is ignored, so "-fake:ok" is a link that starts with a
// hyphen. Values are percent-decoded: %FF gives a raw byte, %26 an "&", %20 a blank.
// A link without "fake:" ends with "ERROR: Unsupported URL: LINK" and exit 1.
//
// What it honours of yt-dlp's command line:
//   -o TEMPLATE                  the output path; %(title)..., %(ext)s and %(id)s
//                                are filled in, and a precision (%(title).80B)
//                                cuts the value to that many bytes
//   --merge-output-format EXT    the written file's extension (default mp4); of
//                                a list such as "webm/mkv", the first
//   --progress-template download:T
//                                T with %(progress._percent_str)s filled in, e.g.
//                                " 57.3%" (default "PROGRESS:%(progress._percent_str)s"),
//                                and progress.status, info.playlist_index,
//                                info.n_entries, info.format_id; %(F|D)s gives D
//                                for a field without a value
//   --print after_move:filepath  the final path on standard output
//   --print before_dl:T          T on standard output before each file, with
//                                playlist_index, n_entries and format_id ("18")
//   --print / --progress         --print without --progress silences progress;
//                                with --print it goes to standard output, else to
//                                standard error
//   --playlist-items SEL         of a playlist (entries=N), only the entries SEL
//                                names ("N", "N-M", "N:M[:S]", comma-separated),
//                                in the order it names them, each once
//   -J                           instead of fetching, the link's description as
//                                one line of JSON on standard output: a playlist
//                                of flat entries ("TITLE (I)") for entries=N, else
//                                one video; duration=SECONDS (12.5, "none" for
//                                null) and thumbnail=ADDRESS go into it
//
// Steps, run in the order given, before the mode acts; each may repeat:
//   err=TEXT     TEXT and a line feed on standard error
//   out=TEXT     TEXT and a line feed on standard output
//   long=N       one line of N "x" bytes on standard error
//   longout=N    the same on standard output
//   flood=MIB    MIB mebibytes of lines on each stream, alternating 64 KiB pieces
//   sleep=MS     wait
//   fds=1        (Linux) "fds: 0 1 2" on standard error: the open descriptors,
//                then "stdin: /dev/null": what descriptor 0 is
//   grandchild=MS   starts a copy of itself in mode sleep for MS and prints
//                "pids: OWN CHILD" on standard error (and appends that line to
//                the file $FAKE_YTDLP_GRANDCHILD_LOG names, when set)
//   wait=PATH    waits until PATH exists (at most a minute)
//   loner=MS     (Linux) the same, but the copy leaves our session and process
//                group (setsid) before it sleeps
//   status=1     (Linux) "SigBlk: ..." and "SigIgn: ..." from /proc/self/status
//                on standard error: the signals it started with blocked and ignored
//
// Modes:
//   ok       writes DIR/TITLE.EXT in pieces with one progress line per piece, then
//            prints its path.
//              title=T (default "video")  size=BYTES (1000)  progress=N (3)
//              from=PATH   the file's bytes are those of PATH (a real clip),
//                          and SIZE is its length
//              sparse=1    the file is made SIZE bytes long at once, of zeros
//                          that take no disk space (gigabytes in no time)
//              messages=N  "[download] message I" lines on standard error,
//                          one after each progress line (0)
//              delay=MS    wait before each progress line (0)
//              stream=out|err   where progress goes, overriding the rule above
//              tail=TEXT   a line on standard output after the path (may repeat)
//              entries=N   a playlist of N entries: files "TITLE (I).EXT", one after
//                          another, each with its own progress from 0 to 100
//              failentry=I  entry I writes nothing and says
//                          "ERROR: [fake] entry I: Video unavailable" on standard
//                          error; the others go on, and the exit is 1 (may repeat)
//              exit=CODE (0)    crash=1 aborts after the path instead of exiting
//   missing  prints the path of DIR/TITLE.EXT without writing it; exit 0
//   fail     exit=CODE (1)
//   sleep    ms=MS: waits, then exits 0
//   crash    aborts
//
// Without a link, as yt-dlp's own commands:
//   --version    the version on standard output: the content of the file
//                "<this program>.version" when there is one, else
//                $FAKE_YTDLP_VERSION, else 2024.04.09
//   -U, --update-to CHANNEL (default stable)
//                a "Current version" line, then as $FAKE_YTDLP_UPDATE says:
//                  unset or empty  "yt-dlp is up to date (CHANNEL@...)", exit 0
//                  fail            "ERROR: ..." on standard error, an empty
//                                  line and a note on standard output, exit 100
//                  vanish, empty   says it updated, exit 0, but leaves this
//                                  program removed, or empty
//                  VERSION         rewrites this program (a copy renamed over
//                                  it, so its modification time changes) and
//                                  its version file, prints "Updated yt-dlp to
//                                  CHANNEL@VERSION", exit 0
//                $FAKE_YTDLP_UPDATE_SLEEP (milliseconds) waits after the first line.
//
// When the environment variable FAKE_YTDLP_ARGV_LOG names a file, each run
// appends its arguments to it (argv[0] left out): a line with their count, then
// one line "LENGTH:BYTES" per argument. When FAKE_YTDLP_PID_LOG names a file,
// each run appends a line "PID FIRST-ARGUMENT".
//
// Every line is flushed as it is written, as yt-dlp does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/tool_main.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

void put(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void line(std::FILE* stream, const std::string& text) { put(stream, text + "\n"); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Params parseQuery(const std::string& query) {
    Params params;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (!pair.empty())
            params.emplace_back(pair.substr(0, eq),
                                eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return params;
}

std::string param(const Params& params, const std::string& key, const std::string& fallback) {
    for (const auto& [k, v] : params)
        if (k == key) return v;
    return fallback;
}

long long number(const Params& params, const std::string& key, long long fallback) {
    return std::atoll(param(params, key, std::to_string(fallback)).c_str());
}

// Fills %(name)... fields; a precision cuts the value to that many bytes.
std::string fillTemplate(const std::string& tmpl, const Params& fields) {
    std::string out;
    size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl.compare(i, 2, "%%") == 0) {
            out += '%';
            i += 2;
            continue;
        }
        const size_t close = tmpl.compare(i, 2, "%(") == 0 ? tmpl.find(')', i) : std::string::npos;
        if (close == std::string::npos) {
            out += tmpl[i++];
            continue;
        }
        // "%(name|default)s" gives the default for a field not filled in.
        std::string name = tmpl.substr(i + 2, close - i - 2);
        std::string fallback = "NA";
        if (const size_t bar = name.find('|'); bar != std::string::npos) {
            fallback = name.substr(bar + 1);
            name.resize(bar);
        }
        size_t j = close + 1;
        while (j < tmpl.size() && std::strchr("-#0+ ", tmpl[j])) ++j;
        while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') ++j;
        std::string value = param(fields, name, fallback);
        if (j < tmpl.size() && tmpl[j] == '.') {
            size_t k = ++j;
            while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') ++j;
            const size_t precision = static_cast<size_t>(std::atoll(tmpl.substr(k, j - k).c_str()));
            if (value.size() > precision) value.resize(precision);
        }
        if (j < tmpl.size()) ++j;  // the conversion letter
        out += value;
        i = j;
    }
    return out;
}

struct Command {
    std::string output = "%(title)s.%(ext)s";
    std::string ext = "mp4";
    std::string progressTemplate = "PROGRESS:%(progress._percent_str)s";
    std::string beforeDownload;  // a --print before_dl: template
    bool printPath = false;
    bool print = false;
    bool progress = false;
    bool version = false;
    bool update = false;
    bool describe = false;
    std::string playlistItems;
    std::string channel = "stable";
    std::string link;
};

Command readCommand(const std::vector<std::string>& args) {
    Command c;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--") {
            if (hasValue) c.link = args[i + 1];
            break;
        } else if (a == "-o" && hasValue) {
            c.output = args[++i];
        } else if (a == "--merge-output-format" && hasValue) {
            c.ext = args[++i];
            c.ext.resize(std::min(c.ext.size(), c.ext.find('/')));  // the first of "webm/mkv"
        } else if (a == "--progress-template" && hasValue) {
            const std::string t = args[++i];
            if (t.rfind("download:", 0) == 0) c.progressTemplate = t.substr(9);
        } else if (a == "--print" && hasValue) {
            c.print = true;
            const std::string what = args[++i];
            if (what == "after_move:filepath") c.printPath = true;
            if (what.rfind("before_dl:", 0) == 0) c.beforeDownload = what.substr(10);
        } else if (a == "--playlist-items" && hasValue) {
            c.playlistItems = args[++i];
        } else if (a == "-J" || a == "--dump-single-json") {
            c.describe = true;
        } else if (a == "--progress") {
            c.progress = true;
        } else if (a == "--version") {
            c.version = true;
        } else if (a == "-U" || a == "--update") {
            c.update = true;
        } else if (a == "--update-to" && hasValue) {
            c.update = true;
            c.channel = args[++i];
        } else if (a.rfind("-", 0) != 0 || a == "-") {
            c.link = a;
        } else if (a == "-f" || a == "--cookies" || a == "--cookies-from-browser" || a == "--encoding" ||
                   a == "--ffmpeg-location" || a == "--js-runtimes" || a == "--audio-format" ||
                   a == "--audio-quality" || a == "--remux-video" || a == "--sub-langs") {
            ++i;
        }
    }
    return c;
}

void logArguments(const std::vector<std::string>& args) {
    const char* logPath = std::getenv("FAKE_YTDLP_ARGV_LOG");
    if (!logPath || !*logPath) return;
    std::FILE* f = std::fopen(logPath, "ab");  // a test's own path, plain ASCII
    if (!f) return;
    std::string text = std::to_string(args.size()) + "\n";
    for (const auto& a : args) text += std::to_string(a.size()) + ":" + a + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void flood(long long mebibytes) {
    std::string outPiece, errPiece;
    for (int i = 0; outPiece.size() < 64 * 1024; ++i) {
        outPiece += "flood on standard output, line " + std::to_string(i) + std::string(60, '.') + "\n";
        errPiece += "[flood] standard error, line " + std::to_string(i) + std::string(60, '.') + "\n";
    }
    long long left = mebibytes * 1024 * 1024;
    while (left > 0) {
        put(stdout, outPiece);
        put(stderr, errPiece);
        left -= static_cast<long long>(outPiece.size());
    }
}

void listDescriptors() {
#ifndef _WIN32
    std::string text = "fds:";
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) {
            text += ' ';
            text += std::to_string(fd);
        }
    line(stderr, text);
    char target[4096] = {};
    const ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    line(stderr, std::string("stdin: ") + (n > 0 ? target : "?"));
#endif
}

void listSignals() {
#ifndef _WIN32
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return;
    char text[512];
    while (std::fgets(text, sizeof text, status))
        if (std::strncmp(text, "SigBlk:", 7) == 0 || std::strncmp(text, "SigIgn:", 7) == 0) put(stderr, text);
    std::fclose(status);
#endif
}

// Starts a copy of this program that sleeps for ms and prints "pids: OWN CHILD"
// on standard error, so a test can check that both end.
void startGrandchild(long long ms, bool ownSession = false) {
    const std::string link = "fake:sleep?ms=" + std::to_string(ms);
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" -- " + std::wstring(link.begin(), link.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        line(stderr, "ERROR: grandchild: " + std::to_string(GetLastError()));
        return;
    }
    const unsigned long child = pi.dwProcessId;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    line(stderr, "pids: " + std::to_string(GetCurrentProcessId()) + " " + std::to_string(child));
#else
    const pid_t child = ::fork();
    if (child == 0) {
        if (ownSession) (void)::setsid();
        const char* argv[] = {"fake_ytdlp", "--", link.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(argv));
        ::_exit(127);
    }
    line(stderr, "pids: " + std::to_string(::getpid()) + " " + std::to_string(child));
#endif
    if (const char* log = std::getenv("FAKE_YTDLP_GRANDCHILD_LOG"); log && *log) {
        if (std::FILE* f = std::fopen(log, "ab")) {
#ifdef _WIN32
            std::fprintf(f, "pids: %lu %lu\n", GetCurrentProcessId(), child);
#else
            std::fprintf(f, "pids: %ld %ld\n", static_cast<long>(::getpid()), static_cast<long>(child));
#endif
            std::fclose(f);
        }
    }
}

void waitForFile(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void runSteps(const Params& params) {
    for (const auto& [key, value] : params) {
        if (key == "err") line(stderr, value);
        else if (key == "out") line(stdout, value);
        else if (key == "long") line(stderr, std::string(static_cast<size_t>(std::atoll(value.c_str())), 'x'));
        else if (key == "longout") line(stdout, std::string(static_cast<size_t>(std::atoll(value.c_str())), 'x'));
        else if (key == "flood") flood(std::atoll(value.c_str()));
        else if (key == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(value.c_str())));
        else if (key == "fds") listDescriptors();
        else if (key == "grandchild") startGrandchild(std::atoll(value.c_str()));
        else if (key == "wait") waitForFile(value);
        else if (key == "loner") startGrandchild(std::atoll(value.c_str()), true);
        else if (key == "status") listSignals();
    }
}

// Paths are UTF-8; Windows needs them as UTF-16 to keep "café" intact.
std::FILE* openPath(const std::string& path, bool write) {
#ifdef _WIN32
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    return _wfopen(wide.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

std::FILE* openForWrite(const std::string& path) { return openPath(path, true); }

// The whole of a file; nothing when it can't be read.
std::optional<std::string> readAll(const std::string& path) {
    std::FILE* f = openPath(path, false);
    if (!f) return std::nullopt;
    std::string content;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return content;
}

std::string outputPath(const Command& cmd, const Params& params, const std::string& suffix = "") {
    const Params fields = {{"title", param(params, "title", "video") + suffix}, {"ext", cmd.ext}, {"id", "fakeid"}};
    return fillTemplate(cmd.output, fields);
}

// One file of the link; entry is 0 outside a playlist.
int writeEntry(const Command& cmd, const Params& params, long long entry, long long entries) {
    const std::string index = std::to_string(entry);
    const std::string count = std::to_string(entries);
    const std::string path = outputPath(cmd, params, entry > 0 ? " (" + index + ")" : "");
    // Outside a playlist yt-dlp has no index or count: the templates' defaults apply.
    Params info = {{"info.format_id", "18"}, {"format_id", "18"}, {"progress.status", "downloading"}};
    if (entry > 0) {
        info.insert(info.end(), {{"info.playlist_index", index}, {"info.n_entries", count},
                                 {"playlist_index", index}, {"n_entries", count}});
    }
    std::string bytes;
    if (const std::string from = param(params, "from", ""); !from.empty()) {
        auto content = readAll(from);
        if (!content) {
            line(stderr, "ERROR: unable to read " + from);
            return 1;
        }
        bytes = std::move(*content);
    }
    const long long size = bytes.empty() ? number(params, "size", 1000) : static_cast<long long>(bytes.size());
    const long long pieces = number(params, "progress", 3);
    const long long messages = number(params, "messages", 0);
    const long long delayMs = number(params, "delay", 0);
    const std::string stream = param(params, "stream", cmd.print ? "out" : "err");
    std::FILE* progressStream = stream == "out" ? stdout : stderr;
    const bool quiet = cmd.print && !cmd.progress;

    if (!cmd.beforeDownload.empty()) line(stdout, fillTemplate(cmd.beforeDownload, info));
    std::FILE* file = openForWrite(path);
    if (!file) {
        line(stderr, "ERROR: unable to open for writing: " + path);
        return 1;
    }
    if (param(params, "sparse", "") == "1") {
        std::fclose(file);
        std::error_code ec;
        std::filesystem::resize_file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                                     static_cast<std::uintmax_t>(size), ec);
        if (ec) {
            line(stderr, "ERROR: unable to size " + path + ": " + ec.message());
            return 1;
        }
        if (cmd.printPath) line(stdout, path);
        return 0;
    }
    if (bytes.empty()) bytes.assign(static_cast<size_t>(size), 'v');
    long long written = 0;
    for (long long i = 0; i < pieces || i < messages; ++i) {
        if (i < pieces) {
            if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            const long long upTo = size * (i + 1) / pieces;
            std::fwrite(bytes.data() + written, 1, static_cast<size_t>(upTo - written), file);
            std::fflush(file);
            written = upTo;
            if (!quiet) {
                char percent[32];
                std::snprintf(percent, sizeof percent, "%5.1f%%", 100.0 * static_cast<double>(i + 1) / static_cast<double>(pieces));
                info.emplace_back("progress._percent_str", percent);
                line(progressStream, fillTemplate(cmd.progressTemplate, info));
                info.pop_back();
            }
        }
        if (i < messages) line(stderr, "[download] message " + std::to_string(i + 1));
    }
    std::fwrite(bytes.data() + written, 1, static_cast<size_t>(size - written), file);
    std::fclose(file);

    if (cmd.printPath) line(stdout, path);
    return 0;
}

// The entries a --playlist-items selection names, in its order, each once.
std::vector<long long> selectedEntries(const std::string& selection, long long entries) {
    std::vector<long long> chosen;
    auto take = [&](long long i) {
        if (i >= 1 && i <= entries && std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
    };
    if (selection.empty()) {
        for (long long i = 1; i <= entries; ++i) take(i);
        return chosen;
    }
    size_t start = 0;
    while (start <= selection.size()) {
        size_t end = selection.find(',', start);
        if (end == std::string::npos) end = selection.size();
        const std::string piece = selection.substr(start, end - start);
        long long first = std::atoll(piece.c_str()), last = first, step = 1;
        if (const size_t dash = piece.find('-'); dash != std::string::npos) {
            last = std::atoll(piece.c_str() + dash + 1);
        } else if (const size_t colon = piece.find(':'); colon != std::string::npos) {
            last = std::atoll(piece.c_str() + colon + 1);
            if (const size_t again = piece.find(':', colon + 1); again != std::string::npos)
                step = std::max(1LL, std::atoll(piece.c_str() + again + 1));
        }
        for (long long i = first; i <= std::min(last, entries); i += step) take(i);
        start = end + 1;
    }
    return chosen;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// What -J prints for a link in mode ok.
int describe(const Command& cmd, const Params& params) {
    const std::string title = param(params, "title", "video");
    const std::string durationParam = param(params, "duration", "12.5");
    const std::string duration = durationParam == "none" ? "null" : durationParam;
    const std::string thumbnail = param(params, "thumbnail", "");
    const long long entries = number(params, "entries", 0);
    std::string json;
    if (entries > 0) {
        json = "{\"_type\":\"playlist\",\"id\":\"fakelist\",\"title\":" + jsonString(title) +
               ",\"webpage_url\":" + jsonString(cmd.link) + ",\"entries\":[";
        for (long long i = 1; i <= entries; ++i) {
            if (i > 1) json += ',';
            const std::string entryTitle = title + " (" + std::to_string(i) + ")";
            json += "{\"_type\":\"url\",\"ie_key\":\"Fake\",\"id\":\"e" + std::to_string(i) + "\",\"url\":" +
                    jsonString("fake:ok?title=" + entryTitle) + ",\"title\":" + jsonString(entryTitle) +
                    ",\"duration\":" + duration + "}";
        }
        json += "]}";
    } else {
        json = "{\"id\":\"fakeid\",\"title\":" + jsonString(title) + ",\"duration\":" + duration +
               (thumbnail.empty() ? std::string() : ",\"thumbnail\":" + jsonString(thumbnail)) +
               ",\"ext\":\"mp4\",\"webpage_url\":" + jsonString(cmd.link) + ",\"formats\":[{\"format_id\":\"18\"}]}";
    }
    line(stdout, json);
    return static_cast<int>(number(params, "exit", 0));
}

int succeed(const Command& cmd, const Params& params) {
    if (cmd.describe) return describe(cmd, params);
    const long long entries = number(params, "entries", 0);
    std::vector<long long> chosen;
    if (entries == 0) chosen.push_back(0);
    for (long long entry : selectedEntries(cmd.playlistItems, entries)) chosen.push_back(entry);
    bool entryFailed = false;
    for (long long entry : chosen) {
        const bool fails = std::any_of(params.begin(), params.end(), [&](const auto& p) {
            return p.first == "failentry" && std::atoll(p.second.c_str()) == entry;
        });
        if (fails) {
            // As yt-dlp does for a page's entry it can't fetch: say so and go on with the rest.
            line(stderr, "ERROR: [fake] entry " + std::to_string(entry) + ": Video unavailable");
            entryFailed = true;
            continue;
        }
        if (int failed = writeEntry(cmd, params, entry, entries)) return failed;
    }
    for (const auto& [key, value] : params)
        if (key == "tail") line(stdout, value);
    if (param(params, "crash", "") == "1") std::abort();
    return static_cast<int>(number(params, "exit", entryFailed ? 1 : 0));
}

// This program's own path, in UTF-8.
std::string selfPath() {
#ifdef _WIN32
    wchar_t wide[32768];
    const DWORD n = GetModuleFileNameW(nullptr, wide, 32768);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), path.data(), size, nullptr, nullptr);
    return path;
#else
    char target[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
#endif
}

std::string readWhole(const std::string& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");  // a test's own path, plain ASCII
    if (!f) return bytes;
    char buf[65536];
    while (const size_t n = std::fread(buf, 1, sizeof buf, f)) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

bool writeWhole(const std::string& path, const std::string& bytes) {
    std::FILE* f = openForWrite(path);
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string currentVersion() {
    std::string version = readWhole(selfPath() + ".version");
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    if (!version.empty()) return version;
    const char* fromEnv = std::getenv("FAKE_YTDLP_VERSION");
    return fromEnv && *fromEnv ? fromEnv : "2024.04.09";
}

// As yt-dlp's updater does: the new program is written beside the old one and renamed over it.
bool replaceSelf(const std::string& version) {
    const std::string self = selfPath();
    const std::string fresh = self + ".new";
    if (!writeWhole(fresh, readWhole(self)) || !writeWhole(self + ".version", version + "\n")) return false;
#ifdef _WIN32
    // A running program can't be replaced, only renamed out of the way.
    const std::string old = self + ".old";
    std::remove(old.c_str());
    return std::rename(self.c_str(), old.c_str()) == 0 && std::rename(fresh.c_str(), self.c_str()) == 0;
#else
    return ::chmod(fresh.c_str(), 0755) == 0 && std::rename(fresh.c_str(), self.c_str()) == 0;
#endif
}

int update(const std::string& channel) {
    const std::string current = currentVersion();
    line(stdout, "Current version: stable@" + current);
    if (const char* ms = std::getenv("FAKE_YTDLP_UPDATE_SLEEP"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms)));
    const char* env = std::getenv("FAKE_YTDLP_UPDATE");
    const std::string target = env ? env : "";
    if (target.empty()) {
        line(stdout, "yt-dlp is up to date (" + channel + "@" + current + ")");
        return 0;
    }
    if (target == "fail") {
        line(stderr, "ERROR: Unable to download the latest version: fake network down");
        line(stdout, "");
        line(stdout, "[fake] nothing was changed");
        return 100;
    }
    line(stdout, "Latest version: " + channel + "@" + target);
    if (target == "vanish" || target == "empty") {
        // As an antivirus program that takes the new file the moment it lands.
        if (target == "vanish") std::remove(selfPath().c_str());
        else if (writeWhole(selfPath() + ".new", "")) std::rename((selfPath() + ".new").c_str(), selfPath().c_str());
        line(stdout, "Updated yt-dlp to " + channel + "@2099.01.01");
        return 0;
    }
    if (!replaceSelf(target)) {
        line(stderr, "ERROR: Unable to write to " + selfPath());
        return 100;
    }
    line(stdout, "Updated yt-dlp to " + channel + "@" + target);
    return 0;
}

}  // namespace

void logPid(const std::vector<std::string>& args) {
    const char* logPath = std::getenv("FAKE_YTDLP_PID_LOG");
    if (!logPath || !*logPath) return;
    std::FILE* f = std::fopen(logPath, "ab");  // a test's own path, plain ASCII
    if (!f) return;
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    const std::string text = std::to_string(pid) + " " + (args.empty() ? std::string() : args[0]) + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

int toolMain(const std::vector<std::string>& args) {
    logArguments(args);
    logPid(args);
    const Command cmd = readCommand(args);
    if (cmd.version) {
        line(stdout, currentVersion());
        return 0;
    }
    if (cmd.update) return update(cmd.channel);
    const size_t at = cmd.link.find("fake:");
    if (at == std::string::npos) {
        line(stderr, "ERROR: Unsupported URL: " + cmd.link);
        return 1;
    }
    const std::string command = cmd.link.substr(at + 5);
    const size_t q = command.find('?');
    const std::string mode = command.substr(0, q);
    const Params params = q == std::string::npos ? Params{} : parseQuery(command.substr(q + 1));

    runSteps(params);
    if (mode == "ok") return succeed(cmd, params);
    if (mode == "missing") {
        if (cmd.printPath) line(stdout, outputPath(cmd, params));
        return 0;
    }
    if (mode == "fail") return static_cast<int>(number(params, "exit", 1));
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number(params, "ms", 0)));
        return 0;
    }
    if (mode == "crash") std::abort();
    line(stderr, "ERROR: fake: unknown mode " + mode);
    return 1;
}
