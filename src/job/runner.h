#pragma once
#include <string>

#include "job/job_state.h"

namespace quorvel {

// Carries one begun job from its first link to the finished archive; the
// claim ends last, whatever happens.
void runJob(JobClaim claim, std::string ytdlpPath, std::string ffmpegPath, startRequest req,
            std::string historyId = {});

struct StartOutcome {
    enum Kind { Started, AlreadyRunning, Failed } kind = Started;
    std::string error;  // for Failed, the text for the user
};

// Claims the job, finds the tools req needs, begins the job and runs it on a
// thread of its own. req has its defaults applied.
StartOutcome startJob(startRequest req);

}  // namespace quorvel
