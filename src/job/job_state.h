#pragma once
// The one job's shared state. Every field is guarded by mu, a leaf lock held
// only for short in-memory steps.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quorvel {

inline constexpr size_t kMaxLogLines = 400;

struct Item {
    std::string URL;
    std::string Status;
    double Progress = 0;
    std::string File;
    std::string Error;
};

// The log's lines, oldest first. Each line's JSON string form is made once,
// when the line arrives, and kept in one run of text, so the status document
// (written while mu is held, many times a second) copies the log in one step.
class LogLines {
public:
    LogLines() = default;
    LogLines(std::initializer_list<std::string> lines);

    void push_back(std::string line);
    void pop_front();

    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    const std::string& front() const { return lines_.front(); }
    const std::string& back() const { return lines_.back(); }
    const std::string& operator[](size_t i) const { return lines_[i]; }
    auto begin() const { return lines_.cbegin(); }
    auto end() const { return lines_.cend(); }

    // The lines as JSON strings joined by commas: a JSON array without its brackets.
    std::string_view json() const;

private:
    std::deque<std::string> lines_;
    // Each line's JSON form with a comma before it; dropped lines stay in
    // front of start_ until they are half of the text.
    std::string json_;
    size_t start_ = 0;
    std::deque<size_t> jsonSizes_;
};

struct startRequest {
    std::vector<std::string> URLs;
    std::string Resolution;
    std::string Format;
    bool Compress = false;
    int64_t Crf = 0;
    std::string Preset;
    std::string AudioBr;
    std::string ZipName;
    std::string OutputDir;
    std::string CookiesFromBrowser;
    std::string CookiesFile;
};

struct JobState {
    std::mutex mu;
    bool Running = false;
    bool Done = false;
    std::string Error;
    std::optional<std::vector<Item>> Items;
    std::optional<LogLines> Log;
    std::string ZipPath;
    std::string ZipName;
    std::string OutputDir;

    // Appends under mu and echoes the line on standard output while still
    // holding it, so the console shows lines in log order.
    void addLog(const std::string& line);
    // Applies change to the item at index under mu; an index out of range is ignored.
    // change must only assign fields.
    void setItem(int64_t index, const std::function<void(Item&)>& change);
};

extern JobState jobState;

// Serialises the state as the compact status document. The caller holds mu.
// Fails only for a progress value that is not finite.
Result<std::string> statusDocument(const JobState& state);

// JSON string and number forms used by the status document.
void appendJsonString(std::string& out, std::string_view text);
Result<void> appendJsonNumber(std::string& out, double value);

}  // namespace quorvel
