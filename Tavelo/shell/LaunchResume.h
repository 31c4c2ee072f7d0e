#pragma once
// The launch resume: shortly after start-up, plays the last station again or
// only selects it, depending on the resume mode and whether a station was
// playing when the program last quit.

#include "Platform/runtime/MainQueue.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/playback/FavoritesListProviding.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include <chrono>
#include <memory>

namespace tavelo {

class LaunchResume {
public:
    // Leaves room for commands handed over at start (links, the desktop's
    // media keys) to win over the resume.
    static constexpr std::chrono::milliseconds delay{800};

    // Reads the resume mode and the last playing state now and queues the
    // path they choose; the queued work holds both models until it ran.
    static rt::Cancellable schedule(std::shared_ptr<PlayerViewModel> player,
                                    std::shared_ptr<FavoritesListProviding> favorites, KeyValueStore& settings);
    // Whether the settings ask to play again (rather than only select).
    static bool resumesPlayback(const KeyValueStore& settings);

    static void playCurrentStationAtLaunch(PlayerViewModel& player, const FavoritesListProviding& favorites,
                                           const KeyValueStore& settings);
    static void restoreCurrentStation(PlayerViewModel& player, const FavoritesListProviding& favorites,
                                      const KeyValueStore& settings);
};

}  // namespace tavelo
