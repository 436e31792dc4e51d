#pragma once
// Entry names: a source's base name, numbered when that base name came before.
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel {

// Base name -> how many times it has come again so far. Byte-wise keys, so
// "Clip.mp4" and "clip.mp4" are different; made names are never entered.
using EntryNameCounter = std::unordered_map<std::string, int>;

// "clip.mp4" the first time, then "clip_1.mp4", "clip_2.mp4", ...
std::string nextEntryName(EntryNameCounter& counter, std::string_view sourcePath);

}  // namespace quorvel
