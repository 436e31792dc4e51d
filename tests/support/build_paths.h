#pragma once
// Where the build put the programs and files that the tests use. The absolute
// paths are compiled into support/build_paths.cpp alone, so no other object
// depends on where the build folder is and a compiler cache can serve them to
// a clone in another folder. CMake hands each path to that source
// (quorvel_test_path in tests/CMakeLists.txt).

namespace quorvel::test::build {

extern const char* const quorvelBin;
extern const char* const testBinDir;
extern const char* const sourceDir;
extern const char* const fakeYtdlp;
extern const char* const fakeFfmpeg;
extern const char* const toolLookupProbe;
extern const char* const ytdlpEmbedded;

}  // namespace quorvel::test::build

#define QUORVEL_BIN ::quorvel::test::build::quorvelBin
#define QUORVEL_TEST_BIN_DIR ::quorvel::test::build::testBinDir
#define QUORVEL_SOURCE_DIR ::quorvel::test::build::sourceDir
#define QUORVEL_FAKE_YTDLP ::quorvel::test::build::fakeYtdlp
#define FAKE_FFMPEG_BIN ::quorvel::test::build::fakeFfmpeg
#define QUORVEL_TOOL_LOOKUP_PROBE ::quorvel::test::build::toolLookupProbe
#define QUORVEL_YTDLP_EMBEDDED ::quorvel::test::build::ytdlpEmbedded
