#pragma once
// Songs in a history store, as the History tab's tests want them.

#include "Tavelo/history/SongHistoryContainer.h"

#include <chrono>
#include <string>

namespace tavelo::test {

// `count` songs spread evenly over `days` days, "Song 0" the newest, in one transaction.
inline void insertSongs(SongHistoryContainer& history, int count, int days) {
    const auto now = std::chrono::system_clock::now();
    auto& context = history.mainContext();
    context.database().exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        SongHistoryEntry e;
        e.title = "Song " + std::to_string(i);
        e.artist = "Artist";
        e.stationName = "Radio";
        e.timestamp = now - std::chrono::minutes(1 + i * days * 24 * 60 / count);
        context.insert(e);
    }
    context.database().exec("COMMIT");
}

}  // namespace tavelo::test
