#include "Tavelo/playback/ShazamReadinessCoordinator.h"

namespace tavelo {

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
    task_.cancel();
    if (!isPlaybackReady_()) {
        setReady_(false);
        return;
    }
    task_ = becomeReady(weak_from_this());
}

rt::Task ShazamReadinessCoordinator::becomeReady(std::weak_ptr<ShazamReadinessCoordinator> weak) {
    PlaybackSleep sleep;
    double delay = 0;
    {
        auto self = weak.lock();
        if (!self) co_return;
        sleep = self->sleep_;
        delay = self->readyDelay_;
    }
    co_await sleep(delay);
    if (rt::Task::isCurrentCancelled()) co_return;
    if (auto self = weak.lock()) self->setReady_(true);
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
    task_.cancel();
    task_ = revertLater(weak_from_this());
}

rt::Task ShazamDisplayRevertCoordinator::revertLater(std::weak_ptr<ShazamDisplayRevertCoordinator> weak) {
    PlaybackSleep sleep;
    double delay = 0;
    {
        auto self = weak.lock();
        if (!self) co_return;
        sleep = self->sleep_;
        delay = self->displayInterval_;
    }
    co_await sleep(delay);
    if (rt::Task::isCurrentCancelled()) co_return;
    if (auto self = weak.lock()) self->clearResult_();
}

}  // namespace tavelo
