#include "support/build_paths.h"

// Each <name>_PATH is defined for this file only.
namespace quorvel::test::build {

const char* const quorvelBin = QUORVEL_BIN_PATH;
const char* const testBinDir = QUORVEL_TEST_BIN_DIR_PATH;
const char* const sourceDir = QUORVEL_SOURCE_DIR_PATH;
const char* const fakeYtdlp = QUORVEL_FAKE_YTDLP_PATH;
const char* const fakeFfmpeg = FAKE_FFMPEG_BIN_PATH;
const char* const toolLookupProbe = QUORVEL_TOOL_LOOKUP_PROBE_PATH;
const char* const ytdlpEmbedded = QUORVEL_YTDLP_EMBEDDED_PATH;

}  // namespace quorvel::test::build
