#pragma once
// How a tool step reports while it runs. The caller decides where reports go;
// both callbacks may be called from several threads at once.
#include <functional>
#include <string>

namespace quorvel {

// Where one link stands: its percentage (only ever rising), and of the file
// being fetched, the speed, the size expected or done and the time left.
struct LinkProgress {
    double percent = 0;
    double speed = 0;  // bytes a second, 0 when unknown
    double size = 0;   // bytes, 0 when unknown
    double eta = -1;   // seconds, -1 when unknown
};

struct ToolSink {
    std::function<void(const LinkProgress& progress)> progress;
    std::function<void(const std::string& line)> message;
};

}  // namespace quorvel
