#include "Tavelo/history/HistoryRowModel.h"

#include "Platform/net/ParsedURL.h"
#include "Platform/text/Unicode.h"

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
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
        }
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) return std::nullopt;
    for (const char c : *text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7f) return std::nullopt;
    }
    const auto parsed = net::ParsedURL::parse(*text);
    if (!parsed || !parsed->isHTTP() || parsed->host.empty()) return std::nullopt;
    return *text;
}

namespace {

struct SongKey {
    std::string title;
    std::string artist;
};

SongKey keyOf(const SongHistoryEntry& e) { return {text::lowercased(e.title), text::lowercased(e.artist)}; }

bool sameKey(const SongKey& a, const SongKey& b) {
    return text::canonicallyEqual(a.title, b.title) && text::canonicallyEqual(a.artist, b.artist);
}

struct Pending {
    const SongHistoryEntry* entry;
    SongKey key;
    bool stacked = false;
    bool fromWatch = false;
    bool shazamed = false;
    std::optional<std::string> shazamURL;
};

}  // namespace

bool stacksWith(const SongHistoryEntry& head, const SongHistoryEntry& entry) {
    return sameKey(keyOf(head), keyOf(entry));
}

std::vector<HistoryRowModel> HistoryRowModel::build(const std::vector<SongHistoryEntry>& entries) {
    std::vector<Pending> pending;
    std::map<std::string, std::size_t> byStation;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        SongKey key = keyOf(*it);
        const auto found = byStation.find(it->stationName);
        if (found != byStation.end() && sameKey(pending[found->second].key, key)) {
            Pending& p = pending[found->second];
            p.stacked = true;
            p.fromWatch = p.fromWatch || it->fromWatch;
            p.shazamed = p.shazamed || it->shazamed;
            if (!p.shazamURL) p.shazamURL = it->shazamURL;
            continue;
        }
        pending.push_back({&*it, std::move(key), false, it->fromWatch, it->shazamed, it->shazamURL});
        byStation[it->stationName] = pending.size() - 1;
    }
    std::vector<HistoryRowModel> rows;
    rows.reserve(pending.size());
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const SongHistoryEntry& head = *it->entry;
        HistoryRowModel row;
        row.entry = head;
        row.isStacked = it->stacked;
        row.fromWatch = it->fromWatch;
        row.shazamed = it->shazamed;
        row.appleMusicURL = historyLinkURL(head.appleMusicURL ? head.appleMusicURL : it->shazamURL);
        row.shazamURL = historyLinkURL(head.shazamURL ? head.shazamURL : it->shazamURL);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string historySectionTitle(rt::WallTime date, const text::Calendar& calendar, rt::WallTime now) {
    if (calendar.isDateInToday(date, now)) return "Today";
    if (calendar.isDateInYesterday(date, now)) return "Yesterday";
    return calendar.mediumDateString(date);
}

}  // namespace tavelo
