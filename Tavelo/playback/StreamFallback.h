#pragma once

#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"
#include "Tavelo/playback/FavoritesListProviding.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavelo {

class PlayerViewModel;

// What the stream fallback reads and drives of the player.
class StreamFallbackPlayer {
public:
    virtual ~StreamFallbackPlayer() = default;
    virtual bool isStreamFallbackEnabled() const = 0;  // the "streamFallback" setting
    virtual bool isNetworkAvailable() const = 0;
    virtual PlaybackPhase playbackPhase() const = 0;
    virtual std::optional<Station> currentStation() const = 0;
    virtual std::optional<Uuid> streamFallbackStationID() const = 0;
    virtual void setStreamFallbackStationID(std::optional<Uuid> id) = 0;
    virtual std::set<std::string> streamFallbackTriedURLs() const = 0;
    virtual void setStreamFallbackTriedURLs(std::set<std::string> urls) = 0;
    virtual void setIsApplyingStreamFallback(bool value) = 0;
    virtual std::shared_ptr<FavoritesListProviding> favorites() const = 0;
    virtual void switchStream(const FavoriteStationStream& stream) = 0;
    virtual void resetStreamFallbackState() = 0;
    virtual void stop() = 0;
};

// Moves playback to a station's next untried stream when the engine gives up
// on the current one, and stops once every stream failed. Main thread.
class StreamFallback {
public:
    StreamFallback() = delete;

    static void handleRecoveryFailed(StreamFallbackPlayer& player);
    static std::optional<FavoriteStationStream> nextFallbackStream(StreamFallbackPlayer& player, const Station& station);
    static void tryFallbackStream(StreamFallbackPlayer& player, const FavoriteStationStream& stream,
                                  const Station& station);
    static void handleAllFallbackStreamsFailed(StreamFallbackPlayer& player);
};

// The player view model's recovery-failure handler (PlayerDependencies::handleRecoveryFailed).
std::function<void(PlayerViewModel&)> makeStreamFallbackHandler();

}  // namespace tavelo
