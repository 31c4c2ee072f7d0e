#pragma once

#include "Tavelo/model/PlaybackPhase.h"

#include <functional>
#include <memory>

namespace tavelo {

// The one place that changes the player's phase. The new phase is stored at
// once; the other effects of the change run on a later turn of the main queue,
// in the order the changes were made. Main thread.
class PlaybackPhaseCoordinator : public std::enable_shared_from_this<PlaybackPhaseCoordinator> {
public:
    struct Operations {
        std::function<PlaybackPhase()> phase;
        std::function<bool()> isAudiblyPlaying;
        std::function<void(PlaybackPhase)> assignPhase;
        std::function<void()> cancelPlaybackStartWatchdog;
        std::function<void()> cancelAudiblePlaybackSync;
        std::function<void()> refreshShazamReadiness;
        std::function<void()> cancelRecognitionIfNeeded;
        std::function<void()> clearShazamWebURL;
        std::function<void()> stopManualShazamTracking;
        std::function<void()> clearDeferredStreamMetadata;
        std::function<void()> stopAutoShazam;
        std::function<void()> startAutoShazamIfNeeded;
        std::function<void()> postPlaybackStateChanged;
        std::function<void()> publishPlaybackStateChanged;
        std::function<void()> scheduleAudiblePlaybackSync;
    };

    static std::shared_ptr<PlaybackPhaseCoordinator> create(Operations operations);

    void setPhase(PlaybackPhase newPhase);
    void engineBufferingChanged(bool isBuffering);
    // The deferred effects of one change (run by the block setPhase queues).
    void applyPhaseTransition(PlaybackPhase oldPhase, PlaybackPhase newPhase);

    const Operations& operations() const { return ops_; }

private:
    explicit PlaybackPhaseCoordinator(Operations operations) : ops_(std::move(operations)) {}
    Operations ops_;
};

}  // namespace tavelo
