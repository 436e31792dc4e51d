/*
 * Checks how yt-dlp's output is read. The tests cover the leading number of a progress line, the
 * error text of a failed run and the bounded buffer that feeds it, the files a finished run
 * reports, and the splitting of chunked output into lines under a length limit. The
 * downloadOutcome tests write real files into a temporary folder, because the paths are checked
 * against the disk. keepMessage is held to giving the same failureText as the full log. The split
 * helper drives a LineSplitter through feedLines and then finishLines.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "platform/paths.h"
#include "tools/line_splitter.h"
#include "tools/ytdlp_output.h"

namespace quorvel {
namespace {

// Expected to be appended when the failure text mentions cookies in any letter case. The rows use
// "Cookie" and "COOKIES" to show this.
const std::string kHint =
    " \u2014 Chrome is running and has its cookies locked. Close Chrome fully, or export a cookies.txt file and "
    "drop it next to the exe (see the 'Cookies file' field).";

// The expected value is a signed decimal read right after "PROGRESS:", with leading spaces
// skipped, an exponent allowed and trailing text ignored. Out-of-range values, inf, nan, hex
// floats and an empty or sign-only field all give 0.
TEST(ProgressLine, ValueIsTheLeadingNumberOrZero) {
    struct Case {
        const char* line;
        double value;
    };
    const Case cases[] = {
        {"PROGRESS: 57.3%", 57.3},
        {"PROGRESS:57.3%", 57.3},
        {"PROGRESS:  0.0%", 0},
        {"PROGRESS:100.0%", 100},
        {"PROGRESS:100%", 100},
        {"PROGRESS:  N/A%", 0},
        {"PROGRESS:1e-7", 1e-7},
        {"PROGRESS:-3", -3},
        {"PROGRESS:+4.5%", 4.5},
        {"PROGRESS:.5%", 0.5},
        {"PROGRESS:12.5% of 3MiB", 12.5},  // text behind the number is ignored
        {"PROGRESS:1e400", 0},             // too large for a double
        {"PROGRESS:-1e400", 0},
        {"PROGRESS:inf", 0},
        {"PROGRESS:nan%", 0},
        {"PROGRESS:0x1p3", 0},
        {"PROGRESS:", 0},
        {"PROGRESS:%", 0},
        {"PROGRESS:-%", 0},
    };
    // Exact equality holds because each expected literal is written with the same digits as the
    // text it is parsed from.
    for (const auto& c : cases) EXPECT_EQ(progressValue(c.line), c.value) << c.line;
}

// The prefix must be uppercase and start the line. Trimming removes spaces, tabs and the "\r" of
// CRLF output.
TEST(ProgressLine, RecognisedOnlyWithTheExactPrefix) {
    EXPECT_TRUE(isProgressLine("PROGRESS: 5%"));
    EXPECT_TRUE(isProgressLine("PROGRESS:"));
    EXPECT_FALSE(isProgressLine("progress: 5%"));
    EXPECT_FALSE(isProgressLine("[download] PROGRESS: 5%"));
    EXPECT_EQ(trimSpace(" \t PROGRESS: 5%\r"), "PROGRESS: 5%");
}

// The last "ERROR:" line wins, with its prefix and surrounding spaces removed. Otherwise the last
// non-blank line is used, and "download failed" is used when there is none. An "ERROR: download
// failed" line is passed over in favour of a later line, and raw bytes pass through unchanged.
TEST(FailureText, LastErrorLineWinsElseLastMessageAndCookieHint) {
    struct Case {
        const char* messages;
        std::string text;
    };
    const Case cases[] = {
        {"", "download failed"},
        {"\n\n", "download failed"},
        {"[generic] Extracting URL\nERROR: first\nWARNING: between\nERROR:   second  \n", "second"},
        {"ERROR: real\nerror: lower case is no error line\n", "real"},
        {"[info] a\nerror: only lower case\n\n", "error: only lower case"},
        {"WARNING: just a warning\n", "WARNING: just a warning"},
        {"ERROR: download failed\n[info] later line\n", "[info] later line"},
        {"ERROR: Could not copy Chrome Cookie database\n", "Could not copy Chrome Cookie database" + kHint},
        {"WARNING: COOKIES are stale\n", "WARNING: COOKIES are stale" + kHint},
        {"ERROR: bad \xff\xfe bytes\n", "bad \xff\xfe bytes"},
        {"ERROR:\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failureText(c.messages), c.text) << c.messages;
}

// keepMessage must keep enough that failureText gives the same answer as it would on the whole
// log. That includes lowercase "error:", the generic "download failed" line and a 5000-byte error
// line.
TEST(FailureText, KeptMessagesGiveTheSameTextAsAllMessages) {
    using Lines = std::vector<std::string>;
    const Lines sequences[] = {
        {},
        {"[info] one"},
        {"ERROR: first", "[info] after", "ERROR: second", "WARNING: last"},
        {"ERROR: download failed", "[info] later line"},
        {"ERROR: download failed"},
        {"ERROR: cookie trouble", "[info] x"},
        {"[info] x", "error: lower", "ERROR: real", "ERROR: realer"},
        {"ERROR: " + std::string(5000, 'e'), "short", "shorter"},
    };
    // Builds the full log and the kept buffer from the same lines, so the two results can be
    // compared.
    for (const auto& lines : sequences) {
        std::string all, kept;
        for (const auto& l : lines) {
            all += l + "\n";
            keepMessage(kept, l);
        }
        EXPECT_EQ(failureText(kept), failureText(all)) << all;
    }

    std::string kept;
    keepMessage(kept, "ERROR: the one that counts");
    for (int i = 0; i < 100000; ++i) keepMessage(kept, "[download] line " + std::to_string(i));
    // From 100,001 lines only two are expected to remain: the last ERROR line and the last line
    // seen.
    EXPECT_EQ(kept, "ERROR: the one that counts\n[download] line 99999\n");
}

// Expected behaviour: printed paths are trimmed, and lines that are not existing files are
// skipped. Duplicates keep their first position. A path without a file is dropped as long as
// another file exists, and messages count only when no file exists at all.
TEST(DownloadOutcome, EveryPrintedFileThatExistsInOrder) {
    test::TempDir box;
    const std::string file = joinPath(box.path, "clip.mp4");
    const std::string second = joinPath(box.path, "clip (2).mp4");
    // Each temporary stream closes at the end of its statement, so both files exist on disk before
    // any case runs.
    std::ofstream(file) << "x";
    std::ofstream(second) << "y";
    const std::string gone = joinPath(box.path, "gone.mp4");

    struct Case {
        std::string output;
        std::string messages;
        std::vector<std::string> value;  // empty when an error is expected
        std::string error;
    };
    const Case cases[] = {
        {file + "\n", "", {file}, ""},
        {"[info] noise\n  " + file + " \r\n\n \n", "ERROR: ignored when a file exists", {file}, ""},
        {second + "\n" + file + "\n" + second + "\n", "", {second, file}, ""},
        // A path that misses its file does not cost the files that are there.
        {file + "\n" + gone + "\n", "", {file}, ""},
        {gone + "\n", "", {}, "output file missing: stat " + gone + ": No such file or directory"},
        {" \n\n", "ERROR: it broke\n", {}, "it broke"},
        {"", "", {}, "download failed"},
    };
    for (const auto& c : cases) {
        auto r = downloadOutcome(c.output, c.messages);
        // An empty value marks a row that must fail with the given message.
        if (c.value.empty()) {
            ASSERT_FALSE(r) << c.output;
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.value);
        }
    }
}

// Printed paths that do not match the disk byte for byte are expected to be paired with files in
// the given folder that no printed path already names. This pairing happens only when the counts
// of such paths and files match.
TEST(DownloadOutcome, MangledPathsAreTheUnaccountedFilesOfTheLinksFolder) {
    test::TempDir box;
    const std::string a = joinPath(box.path, "vid\xc3\xa9o (1).mp4");
    const std::string b = joinPath(box.path, "vid\xc3\xa9o (2).mp4");
    std::ofstream(a) << "a";
    const std::string mangledA = "C:\\Temp\\vid\xe9o (1).mp4", mangledB = "C:\\Temp\\vid\xe9o (2).mp4";

    // One unmatched path and one unaccounted file: the file is taken.
    auto one = downloadOutcome(mangledA + "\n", "", box.path);
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(*one, std::vector<std::string>{a});
    // Two paths missing but one file unaccounted for: no telling which is which.
    EXPECT_FALSE(downloadOutcome(mangledA + "\n" + mangledB + "\n", "", box.path));

    // Now two unmatched paths meet two unaccounted files, and they are paired in output order, a
    // then b.
    std::ofstream(b) << "b";
    auto two = downloadOutcome(mangledA + "\n" + mangledB + "\n", "", box.path);
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(*two, (std::vector<std::string>{a, b}));
    // b is printed exactly, so it counts as accounted for. The unmatched path then takes a, and
    // the result follows the order of the output lines.
    auto mixed = downloadOutcome(b + "\n" + mangledA + "\n", "", box.path);
    ASSERT_TRUE(mixed) << mixed.error().message;
    EXPECT_EQ(*mixed, (std::vector<std::string>{b, a}));
}

// Constructs the splitter with only the line limit chosen here. finishLines is needed so a last
// line without a feed still comes out.
std::vector<std::string> split(const std::vector<std::string>& chunks, size_t maxLine) {
    std::vector<std::string> lines;
    LineSplitter s{maxLine, {}, false};
    auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& c : chunks) feedLines(s, c, onLine);
    finishLines(s, onLine);
    return lines;
}

// Limit 0 means no limit, and the limit counts the line feed. A line over the limit is dropped
// whole, even when it spans chunks or is the unterminated tail, while the lines around it are
// kept.
TEST(LineSplitter, LinesAcrossChunksAndOverLongLinesDroppedAlone) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        V chunks;
        size_t maxLine;
        V lines;
    };
    const Case cases[] = {
        {"plain", {"a\nb\n"}, 0, {"a", "b"}},
        {"last line without feed", {"a\nb"}, 0, {"a", "b"}},
        {"empty lines kept", {"\n\na\n"}, 0, {"", "", "a"}},
        {"split inside a line", {"ab", "c\nd", "e\n"}, 0, {"abc", "de"}},
        {"feed alone in a chunk", {"abc", "\n", "\n"}, 0, {"abc", ""}},
        {"no limit", {std::string(100, 'x') + "\n"}, 0, {std::string(100, 'x')}},
        // The limit counts the line feed: 7 bytes of text fit in 8.
        {"fits the limit", {"1234567\nz\n"}, 8, {"1234567", "z"}},
        {"one over the limit", {"12345678\nz\n"}, 8, {"z"}},
        {"over the limit across chunks", {"1234", "5678", "90\nafter\n"}, 8, {"after"}},
        {"over-long tail at the end", {"ok\n123456789"}, 8, {"ok"}},
        {"many over-long lines", {"123456789\n123456789\nok\n123456789"}, 8, {"ok"}},
        {"over-long, then ended in the next chunk", {"123456789", "abc\n", "next\n"}, 8, {"next"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.maxLine), c.lines) << c.name;
}

}  // namespace
}  // namespace quorvel
