#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "job/job_state.h"
#include "platform/result.h"

namespace quorvel {

// Runs yt-dlp for one link into workDir; the item at idx follows its progress
// and its messages go to the log. The value is the fetched file's path.
Result<std::string> download(const std::string& ytdlpPath, const std::string& url, const std::string& workDir,
                             const std::string& outputTemplate, int64_t idx, const startRequest& req,
                             const std::vector<std::string>& cookieArgs);

}  // namespace quorvel
