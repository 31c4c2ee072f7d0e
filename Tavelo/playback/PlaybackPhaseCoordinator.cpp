#include "Tavelo/playback/PlaybackPhaseCoordinator.h"

#include "Tavelo/playback/PlaybackPhaseSets.h"

#include "Platform/runtime/MainQueue.h"

#include <cassert>

namespace tavelo {

const char* phaseName(PlaybackPhase phase) {
    switch (phase) {
    case PlaybackPhase::stopped: return "stopped";
    case PlaybackPhase::loaded: return "loaded";
    case PlaybackPhase::starting: return "starting";
    case PlaybackPhase::buffering: return "buffering";
    case PlaybackPhase::playing: return "playing";
    case PlaybackPhase::recovering: return "recovering";
    case PlaybackPhase::failed: return "failed";
    }
    return "unknown";
}

namespace {
void call(const std::function<void()>& f) {
    if (f) f();
}
}  // namespace

std::shared_ptr<PlaybackPhaseCoordinator> PlaybackPhaseCoordinator::create(Operations operations) {
    return std::shared_ptr<PlaybackPhaseCoordinator>(new PlaybackPhaseCoordinator(std::move(operations)));
}

void PlaybackPhaseCoordinator::setPhase(PlaybackPhase newPhase) {
    rt::assertOnMainQueue();
    const PlaybackPhase oldPhase = ops_.phase();
    if (oldPhase == newPhase) return;
    ops_.assignPhase(newPhase);
    // Once the outcome is known the watchdog and the audible poll go, and they
    // go now: a block run later would also cancel what the caller arms next in
    // this turn (an engine switch stops and then plays again).
    if (isSettled(newPhase)) {
        call(ops_.cancelPlaybackStartWatchdog);
        call(ops_.cancelAudiblePlaybackSync);
    }
    rt::mainQueue().post([self = shared_from_this(), oldPhase, newPhase] {
        assert(rt::mainQueue().isCurrentThread());
        self->applyPhaseTransition(oldPhase, newPhase);
    });
}

void PlaybackPhaseCoordinator::applyPhaseTransition(PlaybackPhase oldPhase, PlaybackPhase newPhase) {
    const bool activeChanged = isActive(oldPhase) != isActive(newPhase);
    if (activeChanged || isBusy(oldPhase) != isBusy(newPhase)) call(ops_.refreshShazamReadiness);
    if (!activeChanged) return;
    if (isActive(newPhase)) {
        call(ops_.startAutoShazamIfNeeded);
    } else {
        call(ops_.cancelRecognitionIfNeeded);
        call(ops_.clearShazamWebURL);
        call(ops_.stopManualShazamTracking);
        call(ops_.clearDeferredStreamMetadata);
        call(ops_.stopAutoShazam);
    }
    call(ops_.postPlaybackStateChanged);
    call(ops_.publishPlaybackStateChanged);
}

void PlaybackPhaseCoordinator::engineBufferingChanged(bool isBuffering) {
    const PlaybackPhase current = ops_.phase();
    const bool audible = ops_.isAudiblyPlaying();
    if (!isActive(current) && !isBuffering) return;
    if (isBuffering) {
        setPhase(PlaybackPhase::buffering);
    } else {
        setPhase(audible ? PlaybackPhase::playing : PlaybackPhase::starting);
    }
    // The poll moves the phase to playing once sound starts.
    if (!isBuffering && !audible) call(ops_.scheduleAudiblePlaybackSync);
}

}  // namespace tavelo
