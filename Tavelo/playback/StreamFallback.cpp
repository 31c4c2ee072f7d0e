/*
 * Answers a failed stream by switching to the station's next stream not yet tried, and stops the
 * player when none is left. handleRecoveryFailed is the entry: it passes the pick of
 * nextFallbackStream to tryFallbackStream, or gives up through handleAllFallbackStreamsFailed. The
 * tried URLs and the station they belong to are kept in the player, so each failure continues from
 * the one before. The handler made at the end wraps the view model in an adapter for the length of
 * one call.
 */
#include "Tavelo/playback/StreamFallback.h"

#include "Platform/runtime/MainQueue.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/StringHelpers.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <algorithm>

namespace tavelo {

namespace {

// The player view model as the fallback sees it.
class PlayerViewModelFallback final : public StreamFallbackPlayer {
public:
    explicit PlayerViewModelFallback(PlayerViewModel& player) : player_(player) {}

    bool isStreamFallbackEnabled() const override { return player_.settings().boolValue(settingsKey::streamFallback); }
    bool isNetworkAvailable() const override {
        const auto audio = player_.audio();
        // Without an audio service this answers false, and the fallback then does nothing.
        return audio && audio->isNetworkAvailable();
    }
    PlaybackPhase playbackPhase() const override { return player_.playbackPhase(); }
    std::optional<Station> currentStation() const override { return player_.currentStation(); }
    std::optional<Uuid> streamFallbackStationID() const override { return player_.streamFallbackStationID(); }
    void setStreamFallbackStationID(std::optional<Uuid> id) override { player_.setStreamFallbackStationID(id); }
    std::set<std::string> streamFallbackTriedURLs() const override { return player_.streamFallbackTriedURLs(); }
    void setStreamFallbackTriedURLs(std::set<std::string> urls) override {
        player_.setStreamFallbackTriedURLs(std::move(urls));
    }
    void setIsApplyingStreamFallback(bool value) override { player_.setIsApplyingStreamFallback(value); }
    std::shared_ptr<FavoritesListProviding> favorites() const override { return player_.favorites(); }
    void switchStream(const FavoriteStationStream& stream) override { player_.switchStream(stream); }
    void resetStreamFallbackState() override { player_.resetStreamFallbackState(); }
    void stop() override { player_.stop(); }

private:
    PlayerViewModel& player_;
};

}  // namespace

void StreamFallback::handleRecoveryFailed(StreamFallbackPlayer& player) {
    rt::assertOnMainQueue();
    if (!player.isStreamFallbackEnabled()) return;
    // With the setting off or the network down, playback is not stopped and no URL is marked as
    // tried.
    if (!player.isNetworkAvailable()) return;
    if (isActive(player.playbackPhase())) {
        if (const auto station = player.currentStation()) {
            if (const auto candidate = nextFallbackStream(player, *station)) {
                tryFallbackStream(player, *candidate, *station);
                return;
            }
        }
    }
    handleAllFallbackStreamsFailed(player);
}

std::optional<FavoriteStationStream> StreamFallback::nextFallbackStream(StreamFallbackPlayer& player,
                                                                        const Station& station) {
    if (!station.catalogStreams) return std::nullopt;
    auto ordered = *station.catalogStreams;
    Station::sortStreams(ordered);
    std::vector<FavoriteStationStream> usable;
    std::copy_if(ordered.begin(), ordered.end(), std::back_inserter(usable), [](const auto& s) { return s.isUsable(); });
    // One usable stream leaves nothing to move to, and the tried list stays as it was.
    if (usable.size() < 2) return std::nullopt;
    const std::string current = trimmedString(station.effectiveStreamURL());
    if (current.empty()) return std::nullopt;

    // An unset ID also differs from the station's, so a first failure and a change of station both
    // start with an empty list.
    if (player.streamFallbackStationID() != station.id) {
        player.setStreamFallbackStationID(station.id);
        player.setStreamFallbackTriedURLs({});
    }
    // The getter returns a copy, so the grown set has to be written back. Storing it before the
    // search counts the failing URL even when no candidate is found.
    auto tried = player.streamFallbackTriedURLs();
    tried.insert(current);
    player.setStreamFallbackTriedURLs(tried);

    // The search starts after the current stream and wraps round. With A, B, C in sorted order and
    // B failing, the candidates are C, A and C is picked; when C fails they are A, B and A is
    // picked; when A fails, B and C are both tried already and the result is empty. A current URL
    // outside the list makes the whole list the candidates.
    const auto found = std::find_if(usable.begin(), usable.end(), [&](const auto& s) { return s.matchesURL(current); });
    std::vector<FavoriteStationStream> candidates;
    if (found != usable.end()) {
        candidates.insert(candidates.end(), found + 1, usable.end());
        candidates.insert(candidates.end(), usable.begin(), found);
    } else {
        candidates = usable;
    }
    for (const auto& c : candidates) {
        // Tried URLs are stored trimmed, so the candidate is trimmed before the comparison.
        const std::string url = trimmedString(c.effectiveURL());
        if (!url.empty() && !tried.contains(url)) return c;
    }
    return std::nullopt;
}

void StreamFallback::tryFallbackStream(StreamFallbackPlayer& player, const FavoriteStationStream& stream,
                                       const Station& station) {
    const std::string url = trimmedString(stream.effectiveURL());
    if (url.empty()) return;
    shortcutsLogger().info("Trying fallback stream station=" + station.name + " id=" + station.id.uuidString() +
                           " url=" + url);
    player.setIsApplyingStreamFallback(true);
    const auto favorites = player.favorites();
    bool isFavorite = false;
    if (favorites) {
        const auto list = favorites->favorites();
        isFavorite = std::any_of(list.begin(), list.end(), [&](const Station& s) { return s.id == station.id; });
    }
    // isFavorite can be true only when the favorites list exists, so the pointer needs no second
    // check. The applying flag is up just while one of these two calls runs.
    if (isFavorite)
        favorites->selectStream(stream, station.id);
    else
        player.switchStream(stream);
    player.setIsApplyingStreamFallback(false);
}

void StreamFallback::handleAllFallbackStreamsFailed(StreamFallbackPlayer& player) {
    // An inactive phase also leads here from handleRecoveryFailed, and then nothing is logged,
    // reset or stopped.
    if (!isActive(player.playbackPhase())) return;
    if (const auto station = player.currentStation())
        shortcutsLogger().error("All fallback streams failed station=" + station->name + " id=" +
                                station->id.uuidString());
    player.resetStreamFallbackState();
    player.stop();
}

std::function<void(PlayerViewModel&)> makeStreamFallbackHandler() {
    return [](PlayerViewModel& player) {
        PlayerViewModelFallback adapter(player);
        StreamFallback::handleRecoveryFailed(adapter);
    };
}

}  // namespace tavelo
