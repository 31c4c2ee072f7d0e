/*
 * Keeps each station's hint in a map and the recording order in a list, with every map entry
 * pointing at its list node. Recording moves or appends the key, evicts from the front and saves
 * the whole map; looking up a hint leaves the order alone. List and map must change together under
 * the mutex.
 */
#include "Tavelo/metadata/StationInterpretationHintStore.h"

#include "Platform/foundation/SettingsStore.h"

namespace tavelo {

StationInterpretationHintStore::StationInterpretationHintStore(foundation::SettingsStore& settings)
    : settings_(settings) {
    const auto stored = settings_.dictionary(storageKey);
    if (!stored) return;
    // One value of another type rejects the whole dictionary, so all are checked before any is
    // taken over.
    for (const auto& [key, value] : *stored)
        if (!value.isString()) return;
    for (const auto& [key, value] : *stored) {
        order_.push_back(key);
        hints_[key] = Entry{*value.asString(), std::prev(order_.end())};
    }
}

const std::shared_ptr<StationInterpretationHintStore>& StationInterpretationHintStore::shared() {
    static const auto store = std::make_shared<StationInterpretationHintStore>(foundation::SettingsStore::standard());
    return store;
}

std::optional<MetadataInterpretation::Kind> StationInterpretationHintStore::hint(const Uuid& stationID) const {
    std::lock_guard lock(mutex_);
    const auto it = hints_.find(stationID.uuidString());
    if (it == hints_.end()) return std::nullopt;
    return MetadataInterpretation::kindFromRawValue(it->second.kind);
}

void StationInterpretationHintStore::record(MetadataInterpretation::Kind kind, const Uuid& stationID) {
    std::lock_guard lock(mutex_);
    const std::string key = stationID.uuidString();
    const std::string raw(MetadataInterpretation::rawValue(kind));
    auto it = hints_.find(key);
    if (it != hints_.end()) {
        // Splicing relinks the node and keeps its iterator valid. It comes before the early return
        // so that an unchanged kind still counts as recent.
        order_.splice(order_.end(), order_, it->second.position);
        if (it->second.kind == raw) return;
        it->second.kind = raw;
    } else {
        order_.push_back(key);
        hints_[key] = Entry{raw, std::prev(order_.end())};
    }
    while (hints_.size() > capacity) {
        // The map entry goes first, since its key is read from the front node.
        hints_.erase(order_.front());
        order_.pop_front();
    }
    persist();
}

std::size_t StationInterpretationHintStore::size() const {
    std::lock_guard lock(mutex_);
    return hints_.size();
}

// The order is not saved; after a reload it follows the dictionary's iteration order.
void StationInterpretationHintStore::persist() {
    foundation::Dictionary map;
    for (const auto& [key, entry] : hints_) map.emplace(key, foundation::Value(entry.kind));
    settings_.set(storageKey, foundation::Value(std::move(map)));
}

}  // namespace tavelo
