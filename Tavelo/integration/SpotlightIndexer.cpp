/*
 * Keeps a list of favorite entities in memory and answers searches from it with item ids. The
 * mutex guards that list alone, so a search sees either the old or the new set, never a mixture.
 * The helpers that convert ids and build the command are static and need no index.
 */
#include "Tavelo/integration/SpotlightIndexer.h"

#include "Platform/text/Search.h"
#include "Platform/text/Unicode.h"

#include <algorithm>

namespace tavelo {

void SpotlightIndexer::reindex(const std::vector<Station>& favorites) {
    // Built before the lock is taken, so searches wait just for the move.
    auto entities = StationEntityQuery::suggestedEntities(favorites);
    std::lock_guard lock(mutex_);
    entities_ = std::move(entities);
}

std::string SpotlightIndexer::itemID(const StationEntity& entity) { return std::string(domain) + "/" + entity.id; }

// Different keywords may satisfy different terms: "radio jaz" finds "Jazz FM" through "radio" and
// the name. Blank terms are skipped, so a query of nothing else matches all entities.
bool SpotlightIndexer::matches(const StationEntity& entity, const std::vector<std::string_view>& terms) const {
    const auto keywords = entity.keywords();
    for (const auto term : terms) {
        if (text::isBlank(term)) continue;
        const bool any = std::any_of(keywords.begin(), keywords.end(),
                                     [&](const std::string& k) { return text::localizedWordPrefixMatch(k, term); });
        if (!any) return false;
    }
    return true;
}

std::vector<std::string> SpotlightIndexer::search(const std::vector<std::string>& terms) const {
    std::vector<std::string_view> bounded;
    // The views point into the strings of terms, which must stay unchanged during the search; the
    // 256 byte limit bounds the matching work.
    for (const auto& t : terms) bounded.push_back(text::trimmed(text::truncatedToBytes(t, 256)));
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entities_)
        if (matches(e, bounded)) out.push_back(itemID(e));
    return out;
}

std::vector<std::string> SpotlightIndexer::subsearch(const std::vector<std::string>& previous,
                                                     const std::vector<std::string>& terms) const {
    // search takes the mutex itself, and std::mutex is not recursive, so this must not run with
    // the lock held. The result keeps the order of previous.
    const auto now = search(terms);
    std::vector<std::string> out;
    for (const auto& id : previous)
        if (std::find(now.begin(), now.end(), id) != now.end()) out.push_back(id);
    return out;
}

std::optional<StationEntity> SpotlightIndexer::entity(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entities_)
        if (itemID(e) == id) return e;
    return std::nullopt;
}

// "favoriteStations/ABC" gives "ABC", and so does "favoriteStations/ABC/", since empty pieces are
// passed over. Text made of separators alone comes back unchanged.
std::string SpotlightIndexer::stationIDFromItemID(const std::string& itemID) {
    std::string last;
    std::string piece;
    for (char c : itemID) {
        if (c == '/' || c == ':') {
            if (!piece.empty()) last = piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) last = piece;
    return last.empty() ? itemID : last;
}

PlaybackCommand SpotlightIndexer::continuationCommand(const std::string& itemID) {
    return PlaybackCommand{PlaybackCommandSource::spotlight,
                           PlaybackCommandAction::playStationID(stationIDFromItemID(itemID)),
                           PlaybackCommandContext::active(ActiveContext::favorites), true,
                           CurrentStationSelectionBehavior::restartPlayback, false};
}

}  // namespace tavelo
