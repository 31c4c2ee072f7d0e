/*
 * Passes now-playing data to weakly held observers at once, and delays the separate metadata
 * notification until calls to schedule it have paused for the debounce interval.
 */
#include "Tavelo/playback/NowPlayingUpdateDispatcher.h"

#include <algorithm>

namespace tavelo {

NowPlayingUpdateDispatcher::~NowPlayingUpdateDispatcher() { metadataNotifyTask_.cancel(); }

void NowPlayingUpdateDispatcher::scheduleMetadataChanged() {
    metadataNotifyTask_.cancel();
    metadataNotifyTask_ = notifyLater(this, metadataDebounceInterval_);
}

// The dispatcher cancels this task before it goes away, and a cancelled task
// returns before touching it.
rt::Task NowPlayingUpdateDispatcher::notifyLater(NowPlayingUpdateDispatcher* self, rt::Duration interval) {
    co_await rt::sleepContinuous(interval);
    if (rt::Task::isCurrentCancelled()) co_return;
    // The finished wait is forgotten before the callback runs, so a callback that schedules again
    // does not cancel the task it is running in.
    self->metadataNotifyTask_ = rt::Task();
    if (self->notifyMetadataChanged_) self->notifyMetadataChanged_();
}

void NowPlayingUpdateDispatcher::publish(const std::optional<std::string>& artist,
                                         const std::optional<std::string>& title,
                                         const std::optional<Station>& station,
                                         const std::optional<std::string>& artworkURL) {
    if (!station) return;
    std::erase_if(observers, [](const auto& weak) { return weak.expired(); });
    // Iterating over a copy lets an observer change the list while being notified. An observer
    // added then is first reached by the next publish.
    const auto live = observers;
    for (const auto& weak : live) {
        if (auto observer = weak.lock()) observer->nowPlayingDidChange(artist, title, *station, artworkURL);
    }
}

}  // namespace tavelo
