#include "tools/ytdlp_progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tools/ytdlp_output.h"

namespace quorvel {

namespace {

// yt-dlp writes "NA" or a default for what it lacks; those read as fallback.
double leadingNumber(std::string_view text, double fallback) {
    text = trimSpace(text);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return ec == std::errc() && std::isfinite(value) ? value : fallback;
}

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
    const auto fields = splitFields(line.substr(std::min(line.size(), kProgressPrefix.size())), '|', 10);
    if (fields.size() == 10) {
        parsed.entry = leadingInteger(trimSpace(fields[2]));
        parsed.entries = leadingInteger(trimSpace(fields[3]));
        parsed.downloaded = std::max(leadingNumber(fields[4], 0), 0.0);
        const double total = leadingNumber(fields[5], 0);
        parsed.total = total > 0 ? total : std::max(leadingNumber(fields[6], 0), 0.0);
        parsed.speed = std::max(leadingNumber(fields[7], 0), 0.0);
        parsed.eta = leadingNumber(fields[8], -1);
        if (parsed.eta < 0) parsed.eta = -1;
        parsed.formatId = std::string(trimSpace(fields[9]));
    }
    return parsed;
}

void ProgressAccount::startPart(size_t part) {
    part_ = part;
    partPercent_ = 0;
    finishedBytes_ += partBytes_;
    partBytes_ = 0;
}

void ProgressAccount::entryLine(std::string_view line) {
    const auto fields = splitFields(line.substr(std::min(line.size(), kEntryPrefix.size())), ':', 3);
    if (fields.size() != 3) return;
    std::lock_guard lock(mu_);
    const int64_t entry = std::max<int64_t>(leadingInteger(fields[0]), 1);
    if (entry != entry_) {
        entry_ = entry;
        startPart(0);
    }
    // else its progress came first, on the other stream: only the parts are new.
    entries_ = std::max<int64_t>({leadingInteger(fields[1]), entry_, 1});
    parts_.clear();
    for (auto id : splitFields(fields[2], '+', SIZE_MAX)) parts_.emplace_back(trimSpace(id));
}

LinkProgress ProgressAccount::progressLine(std::string_view line) {
    const ProgressLine p = parseProgressLine(line);
    std::lock_guard lock(mu_);
    if (p.entry > 0 && p.entry != entry_) {
        // A new entry whose own line has not been read (it may come on the other stream).
        entry_ = p.entry;
        parts_.clear();
        startPart(0);
    }
    entries_ = std::max({entries_, p.entries, entry_});
    if (!p.formatId.empty()) {
        const auto at = std::find(parts_.begin(), parts_.end(), p.formatId);
        const size_t part = at == parts_.end() ? part_ : static_cast<size_t>(at - parts_.begin());
        if (part != part_) startPart(part);
    }
    // The latest estimate, not the highest: a fragmented download's estimate
    // swings within each fragment, and its peaks far overshoot the file.
    if (p.total > 0 || p.downloaded > 0) partBytes_ = std::max(p.total, p.downloaded);
    // Fragmented downloads estimate their total as they go, so a part's own
    // percentage may drop; the bar never follows it down.
    partPercent_ = std::clamp(std::max(partPercent_, p.percent), 0.0, 100.0);
    const double parts = static_cast<double>(std::max<size_t>(parts_.size(), 1));
    const double inEntry = (static_cast<double>(part_) + partPercent_ / 100) / parts;
    const double value = (static_cast<double>(entry_ - 1) + inEntry) / static_cast<double>(entries_) * 100;
    overall_ = std::clamp(std::max(overall_, value), 0.0, 100.0);
    return LinkProgress{overall_, p.speed, finishedBytes_ + partBytes_, p.eta};
}

}  // namespace quorvel
