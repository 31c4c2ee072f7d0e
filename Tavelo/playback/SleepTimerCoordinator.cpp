/*
 * Drops a running sleep timer on request and keeps an on/off flag whose observer hears real
 * changes only, because setting the same value returns early.
 */
#include "Tavelo/playback/SleepTimerCoordinator.h"

#include "Platform/runtime/MainQueue.h"

#include "Tavelo/playback/PlaybackController.h"

namespace tavelo {

void SleepTimerCoordinator::cancel() {
    if (PlaybackController::sleepTimerDeadline()) PlaybackController::cancelSleepTimer();
    setActive(false);
}

void SleepTimerCoordinator::setActive(bool active) {
    rt::assertOnMainQueue();
    if (isActive == active) return;
    isActive = active;
    if (onActiveChanged) onActiveChanged(active);
}

}  // namespace tavelo
