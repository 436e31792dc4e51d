#pragma once
// How a tool step reports while it runs. The caller decides where reports go;
// both callbacks may be called from several threads at once.
#include <functional>
#include <string>

namespace quorvel {

struct ToolSink {
    std::function<void(double percent)> progress;
    std::function<void(const std::string& line)> message;
};

}  // namespace quorvel
