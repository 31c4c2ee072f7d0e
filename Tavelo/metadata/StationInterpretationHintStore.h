#pragma once

#include "Tavelo/metadata/MetadataInterpretation.h"
#include "Tavelo/model/Uuid.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavelo {

namespace foundation {
class SettingsStore;
}

// Remembers per station which kind of reading last found a song. One store
// serves the whole process, so every lookup service sees the others' hints;
// it keeps the most recently recorded stations and persists them in the user
// defaults under "MusicLookupStationInterpretationHints" (station UUID text ->
// kind). Called on the main thread.
class StationInterpretationHintStore {
public:
    static constexpr const char* storageKey = "MusicLookupStationInterpretationHints";
    static constexpr std::size_t capacity = 300;

    // Loads the stored map; a stored value that is not a dictionary of texts loads as empty.
    explicit StationInterpretationHintStore(foundation::SettingsStore& settings);

    // Over the standard settings store.
    static const std::shared_ptr<StationInterpretationHintStore>& shared();

    // Nothing without an entry or when the stored text names no kind.
    std::optional<MetadataInterpretation::Kind> hint(const Uuid& stationID) const;
    // Writes the user defaults only when the station's stored kind changes.
    void record(MetadataInterpretation::Kind kind, const Uuid& stationID);

    std::size_t size() const;

private:
    void persist();  // with mutex_ held

    foundation::SettingsStore& settings_;
    mutable std::mutex mutex_;
    // Least recently recorded first; stored entries count as older than any recorded now.
    std::list<std::string> order_;
    struct Entry {
        std::string kind;
        std::list<std::string>::iterator position;
    };
    std::map<std::string, Entry> hints_;
};

}  // namespace tavelo
