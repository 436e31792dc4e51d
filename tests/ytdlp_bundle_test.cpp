// The script that builds the embedded yt-dlp: which package it takes, what it
// says about it, and that yt-dlp's own updater would replace the result.
// Its mirror is a server on 127.0.0.1 that has nothing, so a fetch fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <regex>

#include "platform/paths.h"
#include "support/build_paths.h"
#include "support/child_run.h"
#include "support/file_server.h"
#include "support/http_client.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "tools/ytdlp_version.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The system Python's yt_dlp package. It is the fallback the script embeds and the source copied
// into the test packages.
const char* const kInstalled = "/usr/lib/python3/dist-packages/yt_dlp";

// Returns the quoted __version__ value from version.py, or an empty string when the pattern is not
// found.
std::string versionIn(const std::string& versionPy) {
    std::smatch m;
    const std::string text = test::readFile(versionPy);
    return std::regex_search(text, m, std::regex("__version__ = '([^']+)'")) ? m[1].str() : "";
}

// A failed start is recorded as a test failure and yields an empty ChildRun, so callers go on.
ChildRun run(const std::string& program, std::vector<std::string> args) {
    auto r = runCollecting(ChildCommand{program, std::move(args), StdStream::Pipe, StdStream::Pipe});
    EXPECT_TRUE(r) << program << ": " << r.error().message;
    return r ? std::move(*r) : ChildRun{};
}

// What yt-dlp's updater decides about a file: its variant and its reason not
// to update ("None": it would update).
std::string updaterDecision(const std::string& bundle) {
    // The bundle path goes first on sys.path, so yt_dlp is imported from the bundle instead of the
    // installed package.
    const auto r = run("/usr/bin/python3", {"-c",
                                            "import sys; sys.path.insert(0, sys.argv[1]); from yt_dlp import update as u; "
                                            "print(u.detect_variant(), u.is_non_updateable())",
                                            bundle});
    // Keeps only the first output line, for example "zip None": the variant, then the reason not
    // to update.
    return std::string(r.out.substr(0, r.out.find('\n')));
}

// A Debian package of yt-dlp made from the installed one, with another version
// and, when broken, a package that fails on import.
std::string makeDeb(const std::string& folder, const std::string& version, bool broken = false) {
    // Builds root-<version> holding a copy of the installed package with its __version__
    // rewritten, plus DEBIAN/control. It packs yt-dlp_<version>-1_all.deb and then removes the
    // tree.
    const std::string root = folder + "/root-" + version;
    const std::string pkg = root + "/usr/lib/python3/dist-packages/yt_dlp";
    fs::create_directories(root + "/DEBIAN");
    fs::create_directories(fs::path(pkg).parent_path());
    fs::copy(kInstalled, pkg, fs::copy_options::recursive);
    std::string versionPy = test::readFile(pkg + "/version.py");
    versionPy = std::regex_replace(versionPy, std::regex("__version__ = '[^']+'"), "__version__ = '" + version + "'");
    test::writeFile(pkg + "/version.py", versionPy);
    // The broken package raises on import, so the script has to reject it after unpacking.
    if (broken) test::writeFile(pkg + "/__init__.py", "raise ImportError('broken on purpose')\n");
    test::writeFile(root + "/DEBIAN/control", "Package: yt-dlp\nVersion: " + version +
                                                  "-1\nArchitecture: all\nMaintainer: t <t@t.test>\nDescription: t\n");
    const std::string deb = folder + "/yt-dlp_" + version + "-1_all.deb";
    const auto built = run("/usr/bin/dpkg-deb", {"--root-owner-group", "-b", root, deb});
    EXPECT_EQ(built.exit ? *built.exit : -1, 0) << built.err;
    fs::remove_all(root);
    return deb;
}

TEST(YtdlpBundle, TakesTheCachedPackageOrFallsBackToTheInstalledOneAndSaysWhich) {
    test::TempDir box;
    test::FileServer mirror(box.path);  // answers 404: no suite, no package
    const std::string installed = versionIn(std::string(kInstalled) + "/version.py");
    ASSERT_FALSE(installed.empty());
    fs::create_directories(box.path + "/debs");
    const std::string good = makeDeb(box.path + "/debs", "2099.01.01");
    const std::string broken = makeDeb(box.path + "/debs", "2099.02.02", true);

    // Each case sets a cached package and its age, the expected .source text, and the phrases the
    // script must and must not print.
    const struct Case {
        const char* name;
        std::string cached;  // copied into the cache ("" for none)
        int ageDays;
        std::string source;  // what OUTPUT.source says
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    } cases[] = {
        {"nothing cached, nothing fetched", "", 0, "installed " + installed,
         {"fetching yt-dlp", "FALLBACK", "embedded yt-dlp " + installed}, {}},
        {"a fresh cached package is used without fetching", good, 0, "debian-unstable 2099.01.01",
         {"using the cached yt-dlp_2099.01.01-1_all.deb", "embedded yt-dlp 2099.01.01"}, {"fetching", "FALLBACK"}},
        {"a stale one is fetched again, and kept when that fails", good, 30, "debian-unstable 2099.01.01",
         {"fetching yt-dlp", "using the older cached", "embedded yt-dlp 2099.01.01"}, {"FALLBACK"}},
        {"a package that doesn't run here", broken, 0, "installed " + installed,
         {"does not run here", "FALLBACK", "embedded yt-dlp " + installed}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own cache and output folders, numbered by n, so runs do not see one
        // another's files.
        const std::string cache = box.path + "/cache" + std::to_string(n);
        const std::string out = box.path + "/out" + std::to_string(n++) + "/yt-dlp";
        fs::create_directories(cache);
        if (!c.cached.empty()) {
            const std::string copy = cache + "/" + fs::path(c.cached).filename().string();
            fs::copy_file(c.cached, copy);
            // The file's time is set back ageDays days. The stale case is 30 days old, and 0
            // counts as fresh.
            fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24 * c.ageDays));
        }
        const auto r = run("/bin/bash", {std::string(QUORVEL_SOURCE_DIR) + "/scripts/build-ytdlp-bundle.sh", out, "--cache", cache,
                                         "--mirror", mirror.url("debian"), "--installed", kInstalled});
        ASSERT_EQ(r.exit ? *r.exit : -1, 0) << r.out << r.err;
        for (const auto& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << " in:\n" << r.out;
        for (const auto& s : c.notSaid) EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in:\n" << r.out;
        EXPECT_EQ(test::readFile(out + ".source"), c.source + "\n");
        // It runs as a program, and yt-dlp's updater takes it for its own single-file release.
        const auto version = run(out, {"--ignore-config", "--version"});
        // The version is the text after the first space of source, so "debian-unstable 2099.01.01"
        // gives "2099.01.01".
        EXPECT_EQ(version.out, c.source.substr(c.source.find(' ') + 1) + "\n");
        // "zip None" means the updater sees the zip variant and has no reason not to update it.
        EXPECT_EQ(updaterDecision(out), "zip None");
    }
}

TEST(YtdlpBundle, TheProgramReportsTheEmbeddedVersionWhichIsTheNewerPackageWhenOneWasHad) {
    const std::string note = test::readFile(std::string(QUORVEL_YTDLP_EMBEDDED) + ".source");
    ASSERT_FALSE(note.empty()) << "the build wrote no note of what it embedded";
    // The note's first line is "<source> <version>", and this takes the text from after the first
    // space to the line end.
    const std::string version = note.substr(note.find(' ') + 1, note.find('\n') - note.find(' ') - 1);
    EXPECT_EQ(updaterDecision(QUORVEL_YTDLP_EMBEDDED), "zip None");

    test::Sandbox box;
    auto program = test::startProgram(box);
    ASSERT_TRUE(test::waitForServer(*program, box));
    const auto tools = test::httpGet(program->port, "/api/tools");
    ASSERT_EQ(tools.status, 200) << tools.body;
    EXPECT_EQ(nlohmann::json::parse(tools.body)["ytdlp"], version);
    // Only a debian- note must meet the version floor. An installed fallback just prints a note.
    if (note.starts_with("debian-")) EXPECT_TRUE(versionAtLeast(version, "2026.01.01")) << note;
    else std::cout << "[ NOTE     ] this build embedded the fallback: " << note;
}

}  // namespace
}  // namespace quorvel
