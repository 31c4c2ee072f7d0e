/*
 * Runs two delayed actions on one coroutine helper: reporting recognition as ready and clearing a
 * shown result. Each new request cancels the pending task before starting another, so the latest
 * request decides the timing.
 */
#include "Tavelo/playback/ShazamReadinessCoordinator.h"

namespace tavelo {

namespace {

// After `delay` seconds of `sleep`, runs `done` unless the task was cancelled first.
rt::Task afterSleep(PlaybackSleep sleep, double delay, std::function<void()> done) {
    co_await sleep(delay);
    // Checked after waking, so a task cancelled during its sleep ends without running the action.
    if (rt::Task::isCurrentCancelled()) co_return;
    done();
}

}  // namespace

std::shared_ptr<ShazamReadinessCoordinator> ShazamReadinessCoordinator::create(double readyDelay, PlaybackSleep sleep,
                                                                               std::function<bool()> isPlaybackReady,
                                                                               std::function<void(bool)> setReady) {
    auto c = std::shared_ptr<ShazamReadinessCoordinator>(new ShazamReadinessCoordinator());
    c->readyDelay_ = readyDelay;
    c->sleep_ = std::move(sleep);
    c->isPlaybackReady_ = std::move(isPlaybackReady);
    c->setReady_ = std::move(setReady);
    return c;
}

void ShazamReadinessCoordinator::refresh() {
    // Cancelled before the check, so an earlier pending "ready" cannot arrive after a "not ready".
    // With a delay of 0.5 seconds, refreshes at 0 and 0.3 seconds report ready once, at about 0.8.
    task_.cancel();
    if (!isPlaybackReady_()) {
        setReady_(false);
        return;
    }
    task_ = afterSleep(sleep_, readyDelay_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->setReady_(true);
    });
}

std::shared_ptr<ShazamDisplayRevertCoordinator> ShazamDisplayRevertCoordinator::create(double displayInterval,
                                                                                       PlaybackSleep sleep,
                                                                                       std::function<void()> clearResult) {
    auto c = std::shared_ptr<ShazamDisplayRevertCoordinator>(new ShazamDisplayRevertCoordinator());
    c->displayInterval_ = displayInterval;
    c->sleep_ = std::move(sleep);
    c->clearResult_ = std::move(clearResult);
    return c;
}

void ShazamDisplayRevertCoordinator::schedule() {
    // A new result gets its full display time: with 30 seconds, calls at 0 and 10 clear it at
    // about 40.
    task_.cancel();
    // The weak pointer keeps the sleeping task from holding the coordinator alive.
    task_ = afterSleep(sleep_, displayInterval_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->clearResult_();
    });
}

}  // namespace tavelo
