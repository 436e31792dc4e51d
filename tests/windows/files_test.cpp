// The path layer on Windows: UTF-8 names reach the file system as the same
// Unicode names, the folders the system asks for exist, and the path rules
// keep drive and share roots.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/win_text.h"

using namespace quorvel;
using wintest::check;
using wintest::checkEq;

namespace {

// Gives an empty string on success, so checkEq against "" passes and a failure prints the layer's
// own message.
std::string errorOf(const Result<void>& r) { return r ? "" : r.error().message; }

// The names as Windows itself lists them, converted here without our layer.
std::set<std::wstring> win32Names(const std::wstring& dir) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    // The pattern dir\* matches every entry, and . and .. are dropped, so the set holds only real
    // children. A failed search gives an empty set, which will not equal any expected names.
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// Converts with the system call rather than the path layer, so the expected names do not depend on
// the code under test. The first call only measures the length.
std::wstring wide(const std::u8string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(s.data()), static_cast<int>(s.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(s.data()), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Copies the char8_t bytes as they are, because the layer takes UTF-8 in std::string.
std::string str(const std::u8string& s) { return std::string(s.begin(), s.end()); }

void nonAsciiNamesRoundTrip() {
    auto dir = makeUniqueTempDir("quorvel_test_");
    if (!dir) {
        check(false, "makeUniqueTempDir: " + dir.error().message);
        return;
    }
    const std::vector<std::u8string> names = {u8"vidéo.mp4", u8"日本語 テスト.txt", u8"emoji 😀.bin",
                                              u8"Ünïcödé folder"};
    // Only the first three names become files, and names[3] becomes a folder below, so the top
    // listing later holds all four. File i holds "content i", which is 9 bytes, the size the stat
    // check expects.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string path = joinPath(*dir, str(names[i]));
        checkEq(errorOf(writeWholeFile(path, "content " + std::to_string(i), 0644)), "", "write " + path);
        auto info = statPath(path);
        check(info && info->size == 9 && !info->isDirectory, "stat " + path);
        auto f = openForRead(path);
        std::string got(64, '\0');
        // A failed open is turned into a read error, so one checkEq reports either failure.
        auto n = f ? readSome(*f, got.data(), got.size()) : Result<size_t>(Error{f.error().message});
        checkEq(n ? got.substr(0, *n) : n.error().message, "content " + std::to_string(i), "read back " + path);
    }
    const std::string nested = joinPath(joinPath(*dir, str(names[3])), "ñ/ß\\ø");
    checkEq(errorOf(createDirectories(nested)), "", "createDirectories " + nested);
    checkEq(errorOf(createDirectories(nested)), "", "createDirectories on an existing folder");

    // Streamed writes and positioned reads through the File handle.
    const std::string streamed = joinPath(nested, "流.bin");
    if (auto f = createFile(streamed)) {
        checkEq(errorOf(writeAll(*f, "0123456789")), "", "writeAll");
        auto info = fileInfo(*f);
        check(info && info->size == 10, "fileInfo size");
        char buf[4];
        // Reading 4 bytes at offset 6 of "0123456789" must give "6789", wherever writeAll left the
        // file position.
        auto n = readAt(*f, 6, buf, sizeof buf);
        checkEq(n ? std::string(buf, *n) : n.error().message, "6789", "readAt");
        checkEq(errorOf(closeFile(*f)), "", "closeFile");
    } else {
        check(false, f.error().message);
    }

    std::set<std::wstring> want;
    for (const auto& n : names) want.insert(wide(n));
    // Only the top level is listed, so the folder and file nested inside names[3] do not appear.
    check(win32Names(toWide(*dir)) == want, "Windows lists the same Unicode names");

    std::set<std::string> listed, wantUtf8;
    for (const auto& n : names) wantUtf8.insert(str(n));
    for (const auto& e : std::filesystem::directory_iterator(toFsPath(*dir))) listed.insert(fromFsPath(e.path().filename()));
    check(listed == wantUtf8, "std::filesystem through toFsPath/fromFsPath lists the UTF-8 names");

    const std::string from = joinPath(*dir, str(names[0]));
    const std::string to = joinPath(*dir, str(names[1]));
    // names[0] is renamed over names[1], so the target must be replaced, not refused. The size
    // stays 9 because both files held 9 bytes.
    checkEq(errorOf(renameFile(from, to)), "", "rename onto an existing file");
    check(!statPath(from) && statPath(to) && statPath(to)->size == 9, "rename replaced the target");

    checkEq(errorOf(removeFile(to)), "", "removeFile " + to);
    auto gone = statPath(to);
    const std::string prefix = "stat " + to + ": ";
    // The message must begin with "stat <UTF-8 path>: " and carry more text after that prefix.
    check(!gone && gone.error().message.rfind(prefix, 0) == 0 && gone.error().message.size() > prefix.size(),
          "error text keeps the UTF-8 path: " + (gone ? std::string("no error") : gone.error().message));

    auto missing = openForRead(joinPath(*dir, "nöpe.mp4"));
    check(!missing && missing.error().message.rfind("open " + joinPath(*dir, "nöpe.mp4") + ": ", 0) == 0,
          "open error: " + (missing ? std::string("no error") : missing.error().message));

    // A read-only file inside the tree checks that removeAll still deletes it. The second
    // removeAll checks that removing a missing folder succeeds.
    SetFileAttributesW(toWide(joinPath(*dir, str(names[2]))).c_str(), FILE_ATTRIBUTE_READONLY);
    checkEq(errorOf(removeAll(*dir)), "", "removeAll takes the whole tree, read-only files too");
    check(!statPath(*dir), "folder is gone");
    checkEq(errorOf(removeAll(*dir)), "", "removeAll of a missing folder");
}

std::string narrow(const std::wstring& w) { return toUtf8(w); }

void longPathForm() {
    const std::wstring tail(280, L'x');
    struct Case {
        std::wstring in, want, what;
    };
    // Cases: slashes become backslashes, and . and .. are resolved before the prefix is added. A
    // share \\server\share becomes \\?\UNC\server\share, and a path that already has the prefix is
    // left alone.
    const std::vector<Case> cases = {
        {L"C:\\short\\name.mp4", L"C:\\short\\name.mp4", L"short path unchanged"},
        {L"C:/a/" + tail, L"\\\\?\\C:\\a\\" + tail, L"long drive path, slashes turned"},
        {L"C:\\a\\.\\b\\..\\" + tail, L"\\\\?\\C:\\a\\" + tail, L"long path with . and .. cleaned first"},
        {L"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail, L"long share path"},
        {L"\\\\?\\C:\\a\\" + tail, L"\\\\?\\C:\\a\\" + tail, L"verbatim path unchanged"},
    };
    for (const auto& c : cases) checkEq(narrow(win32Path(c.in)), narrow(c.want), narrow(c.what));
}

// Folders and files past the classic limit, through every call of the file layer.
void longPathsRoundTrip() {
    auto dir = makeUniqueTempDir("quorvel_test_");
    if (!dir) {
        check(false, "makeUniqueTempDir: " + dir.error().message);
        return;
    }
    // Each segment is 30 characters but 32 bytes of UTF-8, because è and é take two bytes each.
    // Segments plus separators are appended until the path passes 320 bytes.
    std::string deep = *dir;
    while (deep.size() < 320) deep = joinPath(deep, "dossier très long é 0123456789");
    checkEq(errorOf(createDirectories(deep)), "", "createDirectories of a " + std::to_string(deep.size()) + "-byte path");
    const std::string file = joinPath(deep, "vidéo.mp4");
    checkEq(errorOf(writeWholeFile(file, "long", 0644)), "", "writeWholeFile past the limit");
    auto info = statPath(file);
    check(info && info->size == 4, "statPath past the limit");
    if (auto f = createFile(joinPath(deep, "流.bin"))) {
        checkEq(errorOf(writeAll(*f, "abc")), "", "writeAll past the limit");
        checkEq(errorOf(closeFile(*f)), "", "closeFile past the limit");
    } else {
        check(false, f.error().message);
    }
    // createUniqueFile makes the third file in deep, and it is closed at once so removeAll can
    // delete it.
    auto unique = createUniqueFile(deep, "part_");
    check(unique.has_value(), "createUniqueFile past the limit");
    if (unique) (void)closeFile(*unique);
    const std::string moved = joinPath(deep, "renommé.mp4");
    checkEq(errorOf(renameFile(file, moved)), "", "renameFile past the limit");
    auto f = openForRead(moved);
    std::string got(16, '\0');
    auto n = f ? readSome(*f, got.data(), got.size()) : Result<size_t>(Error{f.error().message});
    checkEq(n ? got.substr(0, *n) : n.error().message, "long", "read back past the limit");
    // Closed before removeAll, since an open handle can keep Windows from deleting the file.
    if (f) (void)closeFile(*f);
    // The three files are renommé.mp4 (the renamed vidéo.mp4), 流.bin and the part_ file. The
    // listing goes through win32Path because the plain path is too long for the classic call.
    check(win32Names(win32Path(toWide(deep))).size() == 3, "Windows lists the three files in the deep folder");
    // A message names the path as given, never the prefixed form.
    auto missing = openForRead(joinPath(deep, "absent.mp4"));
    check(!missing && missing.error().message.rfind("open " + joinPath(deep, "absent.mp4") + ": ", 0) == 0,
          "error text keeps the path as given");
    checkEq(errorOf(removeAll(*dir)), "", "removeAll of a tree past the limit");
    check(!statPath(*dir), "deep tree is gone");
}

void systemFolders() {
    auto exe = executablePath();
    // 15 is the length of "\files_test.exe", so the path must end with this program's own name.
    check(exe && exe->size() > 15 && exe->substr(exe->size() - 15) == "\\files_test.exe",
          "executablePath: " + (exe ? *exe : exe.error().message));
    auto cache = userCacheDir();
    check(cache && statPath(*cache) && statPath(*cache)->isDirectory,
          "userCacheDir exists: " + (cache ? *cache : cache.error().message));
    const std::string tmp = tempDir();
    // tempDir must name an existing folder with no trailing backslash, so dirName of a folder made
    // in it compares equal.
    check(!tmp.empty() && tmp.back() != '\\' && statPath(tmp) && statPath(tmp)->isDirectory, "tempDir: " + tmp);
    auto a = makeUniqueTempDir("quorvel_");
    auto b = makeUniqueTempDir("quorvel_");
    check(a && b && *a != *b && dirName(*a) == tmp && baseName(*a).rfind("quorvel_", 0) == 0,
          "makeUniqueTempDir gives new folders in tempDir");
    if (a) (void)removeAll(*a);
    if (b) (void)removeAll(*b);

    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    // "sub\..\x.txt" is resolved against the current folder, so the result is cwd joined with
    // x.txt.
    auto abs = absolutePath("sub\\..\\x.txt");
    checkEq(abs ? *abs : abs.error().message, joinPath(toUtf8(cwd), "x.txt"), "absolutePath");

    const std::string cmd = lookPath("cmd");
    // A bare "cmd" has no extension, so the lookup must try the PATHEXT endings to reach cmd.exe.
    check(!cmd.empty() && baseName(cmd) == "cmd.exe", "lookPath finds cmd through PATHEXT: " + cmd);
    checkEq(lookPath("no-such-program-here"), "", "lookPath of a missing program");
    // A full path that exists with its extension comes back as given, without a search.
    checkEq(lookPath(*exe), *exe, "lookPath of a full path with its extension");
}

// File serving answers 404 for a missing file and 403 for one it may not read,
// from the kind the open error carries.
void openErrorKinds() {
    auto dir = makeUniqueTempDir("quorvel_test_");
    if (!dir) {
        check(false, "makeUniqueTempDir: " + dir.error().message);
        return;
    }
    const std::string plain = joinPath(*dir, "plain.txt");
    const std::string held = joinPath(*dir, "held.zip");
    checkEq(errorOf(writeWholeFile(plain, "x", 0644)), "", "write " + plain);
    checkEq(errorOf(writeWholeFile(held, "x", 0644)), "", "write " + held);
    // Opened without sharing, as another program may hold a file.
    HANDLE holder = CreateFileW(toWide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Share mode 0 makes later opens of held fail until holder is closed. The test expects that
    // failure to appear as AccessDenied.
    check(holder != INVALID_HANDLE_VALUE, "hold " + held);

    // A file used as a folder counts as NotFound. Opening a folder itself, or a held file, counts
    // as AccessDenied.
    const struct {
        std::string path;
        ErrorKind want;
        const char* what;
    } cases[] = {
        {joinPath(*dir, "gone.zip"), ErrorKind::NotFound, "missing file"},
        {joinPath(*dir, "no-folder\\a.zip"), ErrorKind::NotFound, "missing folder"},
        {joinPath(plain, "a.zip"), ErrorKind::NotFound, "a file in place of a folder"},
        {*dir, ErrorKind::AccessDenied, "a folder"},
        {held, ErrorKind::AccessDenied, "a file held without sharing"},
    };
    for (const auto& c : cases) {
        auto f = openForRead(c.path);
        check(!f && f.error().kind == c.want,
              std::string("error kind of opening ") + c.what + ": " + (f ? std::string("opened") : f.error().message));
    }
    // Closed before removeAll, or held.zip would stay locked.
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    (void)removeAll(*dir);
}

void pathRulesKeepRoots() {
    const struct {
        std::string got, want;
    } cases[] = {
        {dirName("C:\\a"), "C:\\"},
        {dirName("C:\\a\\b.txt"), "C:\\a"},
        {dirName("C:/a/b.txt"), "C:\\a"},
        {dirName("\\\\srv\\share\\x.zip"), "\\\\srv\\share\\"},
        {dirName("\\\\srv\\share\\dir\\x.zip"), "\\\\srv\\share\\dir"},
        {joinPath("C:\\", "x.zip"), "C:\\x.zip"},
        {joinPath("C:\\out\\", "x.zip"), "C:\\out\\x.zip"},
        {joinPath("C:/out", "a/b.zip"), "C:\\out\\a\\b.zip"},
        {joinPath("\\\\srv\\share", "x.zip"), "\\\\srv\\share\\x.zip"},
        {cleanPath("C:\\a\\..\\..\\b"), "C:\\b"},
        {cleanPath("\\\\srv\\share\\..\\x"), "\\\\srv\\share\\x"},
        {cleanPath("//srv/share/x/"), "\\\\srv\\share\\x"},
        {baseName("C:\\a\\vidéo.mp4"), "vidéo.mp4"},
        {extension("C:\\a.b\\c"), ""},
    };
    // The label names the wanted value, because got may be empty.
    for (const auto& c : cases) checkEq(c.got, c.want, "path rule giving " + c.want);
}

}  // namespace

// Each part adds to the shared counters, and finish turns the result into the exit status.
int main() {
    nonAsciiNamesRoundTrip();
    longPathForm();
    longPathsRoundTrip();
    systemFolders();
    openErrorKinds();
    pathRulesKeepRoots();
    return wintest::finish("files_test");
}
