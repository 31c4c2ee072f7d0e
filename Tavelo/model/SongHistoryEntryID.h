#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavelo {

// The persistent identifier of a song-history entry: the row identifier the
// history store gives each entry, unique to its record.
struct SongHistoryEntryID {
    std::int64_t rawValue = 0;

    friend bool operator==(const SongHistoryEntryID&, const SongHistoryEntryID&) = default;
    friend auto operator<=>(const SongHistoryEntryID&, const SongHistoryEntryID&) = default;
};

}  // namespace tavelo

template <>
struct std::hash<tavelo::SongHistoryEntryID> {
    std::size_t operator()(const tavelo::SongHistoryEntryID& id) const noexcept {
        return std::hash<std::int64_t>{}(id.rawValue);
    }
};
