#pragma once

#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/model/ImageCacheProtocol.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/SameSong.h"
#include "Tavelo/playback/SongHistoryRecording.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Task.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace tavelo {

// The one writer of the song history: decides whether a song repeats the last
// one saved for its station, writes new songs with a thumbnail no earlier than
// 3 s after the station started, announces each write with
// "songHistoryUpdated", and prunes by the user's retention. Main thread; writes
// no log lines.
class SongHistoryRecorder final : public SongHistoryRecording,
                                  public std::enable_shared_from_this<SongHistoryRecorder> {
public:
    using HistoryGuard = std::function<bool(const std::string& artist, const std::string& title,
                                            const std::string& stationName)>;
    struct Dependencies {
        KeyValueStore* settings = nullptr;                // the player's settings: the retention
        foundation::SettingsStore* defaults = nullptr;    // the standard defaults: switch and prune keys
        std::shared_ptr<ImageCacheProtocol> imageCache;   // artwork; none: no thumbnails
        HistoryGuard historyGuard;                        // none: every pair is worth recording
        rt::NotificationCenter* center = nullptr;         // the shared centre when none
    };
    struct Song {
        std::string artist;
        std::string title;
        friend bool operator==(const Song&, const Song&) = default;
    };

    static std::shared_ptr<SongHistoryRecorder> create(Dependencies dependencies);

    void setProviders(Providers providers) override { providers_ = std::move(providers); }
    // Takes the std::shared_ptr<SongHistoryContainer> of the store.
    void setModelContext(std::any context) override;
    bool hasModelContext() const override { return container_ != nullptr; }
    void loadLastSavedSongs() override;
    bool markSongIfNew(const Uuid& stationID, const std::string& artist, const std::string& title) override;
    void record(const MusicLookupResult& result, const Station& station) override;
    void insertEntry(SongHistoryInsertion entry) override;
    void pruneIfDue() override;
    bool shouldRecord(const std::string& artist, const std::string& title,
                      const std::string& stationName) const override;

    // Keeps only favorites and the given station once more than 20 are held.
    void trimLastSavedSongs(const Uuid& stationID);
    // Stores the cutoff keys and deletes in the background (days 1…9999).
    void prune(int retentionDays);

    const std::map<Uuid, Song>& lastSavedSong() const { return lastSavedSong_; }
    const std::shared_ptr<SongHistoryContainer>& container() const { return container_; }

private:
    explicit SongHistoryRecorder(Dependencies dependencies);
    static rt::Task write(std::weak_ptr<SongHistoryRecorder> weak, SongHistoryInsertion entry,
                          std::shared_ptr<SongHistoryContainer> container,
                          std::shared_ptr<ImageCacheProtocol> imageCache, rt::NotificationCenter* center);

    Dependencies deps_;
    Providers providers_;
    std::shared_ptr<SongHistoryContainer> container_;
    std::map<Uuid, Song> lastSavedSong_;
};


}  // namespace tavelo
