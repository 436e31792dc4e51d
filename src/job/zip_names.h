#pragma once
// Entry names: a source's base name, numbered when that name is already taken.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

// The names an archive has used so far. Names are compared as Windows and
// macOS compare file names, without regard to case, since that is where
// archives are mostly extracted (see foldCase).
class EntryNames {
public:
    // The base name when it is free; else "<stem>_<n><ext>" with the first n
    // from 1 up that is free. A given name that is taken, such as a second
    // "clip_1.mp4", is numbered the same way from its own stem: "clip_1_1.mp4".
    std::string next(std::string_view sourcePath);

private:
    std::unordered_set<std::string> used_;             // folded
    std::unordered_map<std::string, int> lastNumber_;  // folded base name -> last n given to it
};

// Upper case to lower case for ASCII, Latin-1, Latin Extended-A, basic Greek
// and basic Cyrillic; other characters, and the bytes of invalid UTF-8, are
// kept. No Unicode normalisation: "é" and "e" + U+0301 stay different.
std::string foldCase(std::string_view text);

}  // namespace quorvel
