#pragma once
// Cuts a byte stream into lines as it arrives. Lines are handed out without
// their line feed; a line longer than the limit is dropped whole and the
// lines after it are handed out as usual, so memory stays bounded by the limit.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

struct LineSplitter {
    size_t maxLine = 0;   // bytes, line feed included; 0 for no limit
    std::string partial;  // the line begun but not yet ended
    bool discarding = false;
};

template <class OnLine>
void feedLines(LineSplitter& s, std::string_view chunk, OnLine&& onLine) {
    const auto tooLong = [&](size_t lineWithFeed) { return s.maxLine != 0 && lineWithFeed > s.maxLine; };
    while (!chunk.empty()) {
        const size_t lf = chunk.find('\n');
        if (lf == std::string_view::npos) {
            if (s.discarding) return;
            if (tooLong(s.partial.size() + chunk.size() + 1)) {
                s.partial.clear();
                s.discarding = true;
                return;
            }
            s.partial.append(chunk);
            return;
        }
        const std::string_view piece = chunk.substr(0, lf);
        chunk.remove_prefix(lf + 1);
        if (s.discarding) {
            s.discarding = false;
        } else if (s.partial.empty()) {
            if (!tooLong(piece.size() + 1)) onLine(piece);
        } else {
            if (!tooLong(s.partial.size() + piece.size() + 1)) {
                s.partial.append(piece);
                onLine(std::string_view(s.partial));
            }
            s.partial.clear();
        }
    }
}

// At the end of the stream: a last line without a line feed counts too.
template <class OnLine>
void finishLines(LineSplitter& s, OnLine&& onLine) {
    if (!s.discarding && !s.partial.empty()) onLine(std::string_view(s.partial));
    s.partial.clear();
    s.discarding = false;
}

}  // namespace quorvel
