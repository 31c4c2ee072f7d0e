#pragma once

#include "Tavelo/history/SongHistoryEntry.h"

#include "Platform/text/Calendar.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo {

// A link text the history may open: an absolute http or https address. Other
// schemes ("javascript:", "file:") never leave the store as links.
std::optional<std::string> historyLinkURL(const std::optional<std::string>& text);

// historyLinkURL with its answers kept by text: a rebuild of thousands of rows
// parses each link once, not on every rebuild.
class HistoryLinkCache {
public:
    std::optional<std::string> operator()(const std::optional<std::string>& text);
    void clear() { admitted_.clear(); }

private:
    std::unordered_map<std::string, bool> admitted_;
};

// Whether two entries name the same song for stacking: title and artist equal
// after lower-casing (canonical equality, nothing else folded).
bool stacksWith(const SongHistoryEntry& head, const SongHistoryEntry& entry);

// One row of the History tab: a song and the repeats of it that its station
// played right after, folded into the oldest of them (the head).
struct HistoryRowModel {
    SongHistoryEntry entry;  // the head
    bool isStacked = false;
    bool fromWatch = false;
    bool shazamed = false;
    std::optional<std::string> appleMusicURL;
    std::optional<std::string> shazamURL;

    SongHistoryEntryID id() const { return entry.id; }

    // Rows for entries given newest first, newest stack first. With `stackLinks`,
    // also each stack head's recognition link taken from its oldest recognised
    // repeat; with `links`, link checks are remembered there; with `earlier`
    // (rows of a previous build, used up), a head equal to an earlier row's entry
    // is moved from there instead of copied. `unchanged` names the entries the
    // caller knows to be as they were in `earlier`: those are moved without
    // comparing their bytes (thumbnails and all).
    static std::vector<HistoryRowModel> build(const std::vector<SongHistoryEntry>& entries,
                                              std::map<SongHistoryEntryID, std::string>* stackLinks = nullptr,
                                              HistoryLinkCache* links = nullptr,
                                              std::vector<HistoryRowModel>* earlier = nullptr,
                                              const std::function<bool(SongHistoryEntryID)>& unchanged = {});
};

// The day title of a date: "Today", "Yesterday" or the medium date.
std::string historySectionTitle(rt::WallTime date, const text::Calendar& calendar, rt::WallTime now);

}  // namespace tavelo
