#pragma once
#include <string>

#include "job/job_state.h"

namespace quorvel {

// Carries one job from the reset of jobState to the finished archive.
void runJob(std::string ytdlpPath, std::string ffmpegPath, startRequest req);

}  // namespace quorvel
