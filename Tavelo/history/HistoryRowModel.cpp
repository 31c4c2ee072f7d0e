/*
 * Checks link texts and folds history entries into the rows of the History tab.
 * HistoryRowModel::build walks the entries from oldest to newest, adding each to its station's
 * latest stack when stacksWith finds the same song, then walks the stacks backwards so the newest
 * comes first. Row links pass historyLinkURL, directly or through the caller's HistoryLinkCache.
 * Entries of an earlier build can be moved into the new rows.
 */
#include "Tavelo/history/HistoryRowModel.h"

#include "Platform/net/ParsedURL.h"
#include "Platform/text/Unicode.h"

#include <algorithm>
#include <map>

namespace tavelo {

std::optional<std::string> historyLinkURL(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Only a well-formed web address goes on as it is: "http://" or "https://"
    // (any case) and printable ASCII, nothing a handler could read otherwise.
    const auto startsWith = [&](std::string_view prefix) {
        if (text->size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = (*text)[i];
            // Only the text is lowered, so the prefix has to be given in lower case.
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
        }
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) return std::nullopt;
    for (const char c : *text) {
        const auto b = static_cast<unsigned char>(c);
        // Refuses spaces, control characters, DEL and all bytes outside ASCII, so an accented
        // letter passes only when percent-encoded.
        if (b <= 0x20 || b >= 0x7f) return std::nullopt;
    }
    const auto parsed = net::ParsedURL::parse(*text);
    if (!parsed || !parsed->isHTTP() || parsed->host.empty()) return std::nullopt;
    return *text;
}

std::optional<std::string> HistoryLinkCache::operator()(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // One lookup both finds and inserts; added tells that the false is only a placeholder to be
    // replaced. Refused texts are remembered too, and answers stay until clear().
    auto [it, added] = admitted_.try_emplace(*text, false);
    if (added) it->second = historyLinkURL(text).has_value();
    return it->second ? text : std::nullopt;
}

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal after lower-casing; ASCII texts (most titles) compare without a copy.
bool sameLowercased(std::string_view a, std::string_view b) {
    // Lower-casing ASCII keeps the length, so different sizes settle it at once. Other texts can
    // be equal with different sizes, as an accented letter may be one code point or two, and take
    // the slower path below.
    if (isAscii(a) && isAscii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower(a[i]) != asciiLower(b[i])) return false;
        return true;
    }
    return text::canonicallyEqual(text::lowercased(a), text::lowercased(b));
}

struct Pending {
    // Points into the entries given to build, so a Pending must not outlive that vector.
    const SongHistoryEntry* entry;
    bool stacked = false;
    bool fromWatch = false;
    bool shazamed = false;
    std::optional<std::string> shazamURL;
};

}  // namespace

bool stacksWith(const SongHistoryEntry& head, const SongHistoryEntry& entry) {
    return sameLowercased(head.title, entry.title) && sameLowercased(head.artist, entry.artist);
}

std::vector<HistoryRowModel> HistoryRowModel::build(const std::vector<SongHistoryEntry>& entries,
                                                    std::map<SongHistoryEntryID, std::string>* stackLinks,
                                                    HistoryLinkCache* links,
                                                    std::vector<HistoryRowModel>* earlier,
                                                    const std::function<bool(SongHistoryEntryID)>& unchanged) {
    std::vector<Pending> pending;
    // The keys are views into the entries' station names. The values are indexes, because pointers
    // into pending would break when it grows.
    std::map<std::string_view, std::size_t> byStation;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto found = byStation.find(it->stationName);
        // Only the station's latest stack is compared: A, A, B gives a stacked A and a B, while A,
        // B, A gives three rows. Songs of other stations in between do not break a stack.
        if (found != byStation.end() && stacksWith(*pending[found->second].entry, *it)) {
            Pending& p = pending[found->second];
            p.stacked = true;
            p.fromWatch = p.fromWatch || it->fromWatch;
            p.shazamed = p.shazamed || it->shazamed;
            if (!p.shazamURL) p.shazamURL = it->shazamURL;
            // Entries come oldest first and try_emplace keeps what is there, so the oldest
            // recognised repeat wins. The head's own link is not entered, as a head does not reach
            // this branch.
            if (stackLinks && it->shazamed && it->shazamURL) stackLinks->try_emplace(p.entry->id, *it->shazamURL);
            continue;
        }
        pending.push_back({&*it, false, it->fromWatch, it->shazamed, it->shazamURL});
        byStation.insert_or_assign(std::string_view(it->stationName), pending.size() - 1);
    }
    const auto link = [links](const std::optional<std::string>& text) {
        return links ? (*links)(text) : historyLinkURL(text);
    };
    // Sorted by id: thousands of rows without a node allocation each.
    std::vector<std::pair<SongHistoryEntryID, SongHistoryEntry*>> reusable;
    if (earlier) {
        reusable.reserve(earlier->size());
        // These pointers lead into earlier, which must not be resized while rows are being built.
        for (auto& row : *earlier) reusable.emplace_back(row.entry.id, &row.entry);
        std::sort(reusable.begin(), reusable.end(),
                  [](const auto& a, const auto& b) { return a.first.rawValue < b.first.rawValue; });
    }
    const auto earlierEntry = [&](SongHistoryEntryID id) -> SongHistoryEntry* {
        const auto at = std::lower_bound(reusable.begin(), reusable.end(), id,
                                         [](const auto& a, SongHistoryEntryID b) { return a.first.rawValue < b.rawValue; });
        // A null pointer marks an entry already lent, so a second head with the same id is copied
        // and not taken from an emptied entry.
        if (at == reusable.end() || at->first != id || !at->second) return nullptr;
        SongHistoryEntry* found = at->second;
        at->second = nullptr;  // lent once
        return found;
    };
    std::vector<HistoryRowModel> rows;
    rows.reserve(pending.size());
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const SongHistoryEntry& head = *it->entry;
        // Built in place: a default entry would draw a random station identifier.
        SongHistoryEntry* same = earlierEntry(head.id);
        // unchanged is asked first, and its yes skips the comparison. Without the callback, or
        // after a no, only an equal entry is reused.
        const bool reuse = same && ((unchanged && unchanged(head.id)) || *same == head);
        // The move empties the earlier row's entry, not head, so the links can still be read from
        // head afterwards. A head's own text is preferred even if the check then refuses it; the
        // stack's link is used only when the head has none.
        rows.push_back(HistoryRowModel{reuse ? std::move(*same) : head, it->stacked, it->fromWatch,
                                       it->shazamed, link(head.appleMusicURL ? head.appleMusicURL : it->shazamURL),
                                       link(head.shazamURL ? head.shazamURL : it->shazamURL)});
    }
    return rows;
}

std::string historySectionTitle(rt::WallTime date, const text::Calendar& calendar, rt::WallTime now) {
    // Both day tests measure against the now passed in, so titles of one list agree when the
    // caller gives the same now for all.
    if (calendar.isDateInToday(date, now)) return "Today";
    if (calendar.isDateInYesterday(date, now)) return "Yesterday";
    return calendar.mediumDateString(date);
}

}  // namespace tavelo
