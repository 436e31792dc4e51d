#pragma once
// A start request as the start handler leaves it (defaults applied), for
// tests that drive the runner in-process.
#include <string>
#include <utility>
#include <vector>

#include "job/start_request.h"

namespace quorvel::test {

inline startRequest jobRequest(std::vector<std::string> urls, std::string outputDir, std::string zipName = "videos.zip") {
    startRequest r;
    r.URLs = std::move(urls);
    r.Resolution = "720";
    r.Format = "mp4";
    r.Crf = 28;
    r.Preset = "medium";
    r.ZipName = std::move(zipName);
    r.OutputDir = std::move(outputDir);
    r.Parallel = 1;
    return r;
}

}  // namespace quorvel::test
