#pragma once
// A tool sink that keeps what a tool step reported, for tests that drive a
// step without a job around it.
#include <mutex>
#include <string>
#include <vector>

#include "tools/tool_sink.h"

namespace quorvel::test {

class RecordingSink {
public:
    // progress starts at `initial` until the step reports a value.
    explicit RecordingSink(double initial = 0) : progress_(initial) {}

    ToolSink sink() {
        return ToolSink{
            [this](const LinkProgress& p) {
                std::lock_guard lock(mu_);
                progress_ = p.percent;
                last_ = p;
            },
            [this](const std::string& line) {
                std::lock_guard lock(mu_);
                messages_.push_back(line);
            },
        };
    }
    double progress() const {
        std::lock_guard lock(mu_);
        return progress_;
    }
    LinkProgress last() const {
        std::lock_guard lock(mu_);
        return last_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }

private:
    mutable std::mutex mu_;
    double progress_;
    LinkProgress last_;
    std::vector<std::string> messages_;
};

}  // namespace quorvel::test
