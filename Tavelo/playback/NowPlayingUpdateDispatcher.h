#pragma once

#include "Tavelo/model/NowPlayingObserver.h"
#include "Tavelo/model/Station.h"

#include "Platform/runtime/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

// Hands the player's now-playing data to the engines and announces metadata
// changes once they settle. Main thread.
class NowPlayingUpdateDispatcher {
public:
    NowPlayingUpdateDispatcher(rt::Duration metadataDebounceInterval, std::function<void()> notifyMetadataChanged)
        : metadataDebounceInterval_(metadataDebounceInterval), notifyMetadataChanged_(std::move(notifyMetadataChanged)) {}
    ~NowPlayingUpdateDispatcher();
    NowPlayingUpdateDispatcher(const NowPlayingUpdateDispatcher&) = delete;
    NowPlayingUpdateDispatcher& operator=(const NowPlayingUpdateDispatcher&) = delete;

    std::vector<std::weak_ptr<NowPlayingObserver>> observers;

    // Restarts the wait; the notification follows the last call by the interval.
    void scheduleMetadataChanged();
    // Nothing without a station; otherwise every live observer, in order.
    void publish(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                 const std::optional<Station>& station, const std::optional<std::string>& artworkURL);

private:
    static rt::Task notifyLater(NowPlayingUpdateDispatcher* self, rt::Duration interval);

    rt::Task metadataNotifyTask_;
    rt::Duration metadataDebounceInterval_;
    std::function<void()> notifyMetadataChanged_;
};

}  // namespace tavelo
