#pragma once
// The stand-in downloader built from tests/tools/fake_ytdlp.cpp; its link
// language is described at the top of that file.
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace quorvel {

inline std::string fakeYtdlpPath() { return QUORVEL_FAKE_YTDLP; }

// The runs recorded in a FAKE_YTDLP_ARGV_LOG file, each as its arguments.
std::vector<std::vector<std::string>> readFakeArgvLog(const std::string& path);

}  // namespace quorvel
