/*
 * Waits for a started engine to become audible by polling it from a coroutine. Each round sleeps
 * first, then ends if the task was cancelled, the coordinator is gone or playback is no longer
 * requested; otherwise an audible engine sets the phase to playing and ends the poll.
 */
#include "Tavelo/playback/AudiblePlaybackSyncCoordinator.h"

namespace tavelo {

std::shared_ptr<AudiblePlaybackSyncCoordinator> AudiblePlaybackSyncCoordinator::create(double interval,
                                                                                       int maxAttempts,
                                                                                       PlaybackSleep sleep,
                                                                                       Operations operations) {
    return std::shared_ptr<AudiblePlaybackSyncCoordinator>(
        new AudiblePlaybackSyncCoordinator(interval, maxAttempts, std::move(sleep), std::move(operations)));
}

AudiblePlaybackSyncCoordinator::~AudiblePlaybackSyncCoordinator() { task_.cancel(); }

void AudiblePlaybackSyncCoordinator::start() {
    task_.cancel();
    task_ = poll(weak_from_this());
}

rt::Task AudiblePlaybackSyncCoordinator::poll(std::weak_ptr<AudiblePlaybackSyncCoordinator> weak) {
    PlaybackSleep sleep;
    double interval = 0;
    int maxAttempts = 0;
    {
        // The settings are copied and the strong reference is released before the first sleep, so
        // a waiting poll does not keep the coordinator alive.
        auto self = weak.lock();
        if (!self) co_return;
        sleep = self->sleep_;
        interval = self->interval_;
        maxAttempts = self->maxAttempts_;
    }
    int attempts = 0;
    for (;;) {
        co_await sleep(interval);
        if (rt::Task::isCurrentCancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        if (!self->ops_.isPlaybackRequested()) co_return;
        if (self->ops_.isAudiblyPlaying()) {
            self->ops_.setPlaybackPhase(PlaybackPhase::playing);
            co_return;
        }
        // With a limit of 3, silence at the third check ends the poll and leaves the phase as it
        // was.
        if (++attempts >= maxAttempts) co_return;
    }
}

}  // namespace tavelo
