#include "tools/ytdlp_progress.h"

#include <algorithm>
#include <charconv>

#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

int64_t leadingInteger(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return ec == std::errc() ? value : 0;
}

std::vector<std::string_view> splitFields(std::string_view text, char separator, size_t maxFields) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < maxFields) {
        const size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        fields.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    fields.push_back(text);
    return fields;
}

}  // namespace

ProgressLine parseProgressLine(std::string_view line) {
    ProgressLine parsed;
    parsed.percent = progressValue(line);  // the leading number; the fields follow it
    const auto fields = splitFields(line.substr(std::min(line.size(), kProgressPrefix.size())), '|', 5);
    if (fields.size() == 5) {
        parsed.entry = leadingInteger(trimSpace(fields[2]));
        parsed.entries = leadingInteger(trimSpace(fields[3]));
        parsed.formatId = std::string(trimSpace(fields[4]));
    }
    return parsed;
}

void ProgressAccount::entryLine(std::string_view line) {
    const auto fields = splitFields(line.substr(std::min(line.size(), kEntryPrefix.size())), ':', 3);
    if (fields.size() != 3) return;
    std::lock_guard lock(mu_);
    entry_ = std::max<int64_t>(leadingInteger(fields[0]), 1);
    entries_ = std::max<int64_t>({leadingInteger(fields[1]), entry_, 1});
    parts_.clear();
    for (auto id : splitFields(fields[2], '+', SIZE_MAX)) parts_.emplace_back(trimSpace(id));
    part_ = 0;
    partPercent_ = 0;
}

double ProgressAccount::progressLine(std::string_view line) {
    const ProgressLine p = parseProgressLine(line);
    std::lock_guard lock(mu_);
    if (p.entry > 0 && p.entry != entry_) {
        // A new entry whose own line has not been read (it may come on the other stream).
        entry_ = p.entry;
        parts_.clear();
        part_ = 0;
        partPercent_ = 0;
    }
    entries_ = std::max({entries_, p.entries, entry_});
    if (!p.formatId.empty()) {
        const auto at = std::find(parts_.begin(), parts_.end(), p.formatId);
        const size_t part = at == parts_.end() ? part_ : static_cast<size_t>(at - parts_.begin());
        if (part != part_) {
            part_ = part;
            partPercent_ = 0;
        }
    }
    // Fragmented downloads estimate their total as they go, so a part's own
    // percentage may drop; the bar never follows it down.
    partPercent_ = std::clamp(std::max(partPercent_, p.percent), 0.0, 100.0);
    const double parts = static_cast<double>(std::max<size_t>(parts_.size(), 1));
    const double inEntry = (static_cast<double>(part_) + partPercent_ / 100) / parts;
    const double value = (static_cast<double>(entry_ - 1) + inEntry) / static_cast<double>(entries_) * 100;
    overall_ = std::clamp(std::max(overall_, value), 0.0, 100.0);
    return overall_;
}

}  // namespace quorvel
