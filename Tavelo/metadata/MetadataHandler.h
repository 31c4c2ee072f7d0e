#pragma once

#include "Tavelo/metadata/ShazamMetadataOverlay.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/MusicLookupServiceProtocol.h"
#include "Tavelo/playback/MetadataHandling.h"

#include "Platform/runtime/Task.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class MetadataPlayer;
struct Station;

// The player's intake of stream metadata: drops blanks and repeats, looks the
// song up (showing the raw texts when the lookup takes longer than
// `lookupWait`), publishes what it shows and hands the song to the history.
// Holds stream metadata back while a manual recognition owns the display.
// One per player; main thread. Create it with std::make_shared.
class MetadataHandler final : public MetadataHandling, public std::enable_shared_from_this<MetadataHandler> {
public:
    // Stream texts are read only up to this many bytes: no real artist or title
    // is longer, and a hostile stream title must not stall the main thread.
    static constexpr std::size_t maxStreamTextBytes = 300;
    static constexpr std::chrono::seconds lookupWait{5};
    // Least confidence at which the lookup's own texts are shown.
    static constexpr double confidentThreshold = 0.75;

    MetadataHandler(std::shared_ptr<MusicLookupServiceProtocol> musicLookup, KeyValueStore& settings);

    void setPlayer(std::weak_ptr<MetadataPlayer> player) override { player_ = std::move(player); }

    void handleStreamMetadata(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                              bool isReplay) override;
    void deferStreamMetadata(const std::optional<std::string>& artist,
                             const std::optional<std::string>& title) override;
    void handleMetadataRejected() override;
    void clearDeferredStreamMetadata() override { metadataOverlay_.snapshot.reset(); }
    void cancelPendingWork() override;
    void refreshLookup() override;

    // Replays the held-back pair of the current station; false when there was none.
    bool replayDeferredStreamMetadata() override;
    // Keeps the texts now shown, so they can come back after a recognition result.
    void snapshotNowPlayingForOverlay() override;

    const ShazamMetadataOverlay& metadataOverlay() const { return metadataOverlay_; }
    static bool isBlankMetadata(const std::optional<std::string>& artist, const std::optional<std::string>& title);
    // Whether a new pair repeats the last one (same artist, same or nearly the same title).
    static bool isRepeat(const std::optional<std::string>& lastArtist, const std::optional<std::string>& lastTitle,
                         const std::optional<std::string>& artist, const std::optional<std::string>& title);
    static bool isConfident(const std::optional<MusicLookupResult>& result);

private:
    struct LookupRace;

    static rt::Task runLookup(std::shared_ptr<MusicLookupServiceProtocol> service, std::optional<std::string> artist,
                              std::optional<std::string> title, std::optional<MusicLookupStationContext> context,
                              std::shared_ptr<LookupRace> race);
    static rt::Task intake(std::weak_ptr<MetadataHandler> weak, std::optional<std::string> artist,
                           std::optional<std::string> title, std::optional<MusicLookupStationContext> context);
    static rt::Task refresh(std::weak_ptr<MetadataHandler> weak, std::optional<std::string> artist,
                            std::optional<std::string> title, std::optional<MusicLookupStationContext> context);

    void startLookup(const std::optional<std::string>& artist, const std::optional<std::string>& title);
    void clearNowPlayingMetadata();
    bool autoShazamOwnsMetadata() const;
    // The player, while a lookup's stream texts may still be shown: none when it is
    // gone, when automatic recognition owns what is shown, or when a manual capture
    // runs (the texts are then kept for after it).
    std::shared_ptr<MetadataPlayer> playerForStreamTexts(const std::optional<std::string>& artist,
                                                          const std::optional<std::string>& title);
    std::optional<MusicLookupStationContext> lookupContext() const;
    void show(MetadataPlayer& player, const MusicLookupResult& result);
    void recordResult(MetadataPlayer& player, const MusicLookupResult& result, const Station& station);

    std::weak_ptr<MetadataPlayer> player_;
    std::shared_ptr<MusicLookupServiceProtocol> musicLookup_;
    KeyValueStore& settings_;
    std::optional<rt::Task> metadataWaitTask_;
    std::optional<rt::Task> lookupTask_;
    ShazamMetadataOverlay metadataOverlay_;
};

}  // namespace tavelo
