#pragma once

#include "Tavelo/model/MusicLookupServiceProtocol.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"

#include "Platform/runtime/Clock.h"

#include <any>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tavelo {

// One song for the history store, with every value taken when it was heard.
struct SongHistoryInsertion {
    rt::WallTime stationPlayStart{};
    Uuid stationID{};
    std::string stationName{};
    std::string artist{};
    std::string title{};
    std::optional<std::string> artworkURL{};
    std::optional<std::string> appleMusicURL{};
    bool recognized = false;
    std::optional<std::string> recognitionURL{};
};

// The song-history recorder as the player sees it; the history subsystem
// implements it. Main thread.
class SongHistoryRecording {
public:
    struct Providers {
        std::function<std::optional<Uuid>()> currentStationID;
        std::function<rt::WallTime()> stationPlayStart;
        std::function<std::set<Uuid>()> favoriteStationIDs;
    };

    virtual ~SongHistoryRecording() = default;

    virtual void setProviders(Providers providers) = 0;
    // The history store's context; songs are recorded only once one is set.
    virtual void setModelContext(std::any context) = 0;
    virtual bool hasModelContext() const = 0;
    virtual void loadLastSavedSongs() = 0;
    // False when the song repeats the station's last saved one; otherwise
    // remembers it and answers true.
    virtual bool markSongIfNew(const Uuid& stationID, const std::string& artist, const std::string& title) = 0;
    // A looked-up song heard on the station: applies the history's gates and,
    // for a new song, stores it.
    virtual void record(const MusicLookupResult& result, const Station& station) = 0;
    // Waits until 3 s after the play start, then stores the entry.
    virtual void insertEntry(SongHistoryInsertion entry) = 0;
    virtual void pruneIfDue() = 0;
    // Whether the texts form a song worth recording for the station.
    virtual bool shouldRecord(const std::string& artist, const std::string& title, const std::string& stationName) const = 0;
};

}  // namespace tavelo
