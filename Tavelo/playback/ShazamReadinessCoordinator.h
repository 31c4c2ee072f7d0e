#pragma once

#include "Tavelo/playback/PlaybackSleep.h"

#include "Platform/runtime/Task.h"

#include <functional>
#include <memory>

namespace tavelo {

// Decides whether recognition may be offered: at once "no" while nothing
// plays, "yes" a short while after playback is heard. Main thread.
class ShazamReadinessCoordinator : public std::enable_shared_from_this<ShazamReadinessCoordinator> {
public:
    static std::shared_ptr<ShazamReadinessCoordinator> create(double readyDelay, PlaybackSleep sleep,
                                                              std::function<bool()> isPlaybackReady,
                                                              std::function<void(bool)> setReady);
    ~ShazamReadinessCoordinator() { task_.cancel(); }

    void refresh();

private:
    ShazamReadinessCoordinator() = default;

    rt::Task task_;
    double readyDelay_ = 0;
    PlaybackSleep sleep_;
    std::function<bool()> isPlaybackReady_;
    std::function<void(bool)> setReady_;
};

// Removes a shown recognition result after its display time. Main thread.
class ShazamDisplayRevertCoordinator : public std::enable_shared_from_this<ShazamDisplayRevertCoordinator> {
public:
    static std::shared_ptr<ShazamDisplayRevertCoordinator> create(double displayInterval, PlaybackSleep sleep,
                                                                  std::function<void()> clearResult);
    ~ShazamDisplayRevertCoordinator() { task_.cancel(); }

    // Replaces the pending removal with one after the display interval.
    void schedule();
    // Cancels the pending removal and forgets it.
    void cancel() {
        task_.cancel();
        task_ = rt::Task();
    }
    bool hasPendingTask() const { return task_.isValid(); }

private:
    ShazamDisplayRevertCoordinator() = default;

    rt::Task task_;
    double displayInterval_ = 0;
    PlaybackSleep sleep_;
    std::function<void()> clearResult_;
};

}  // namespace tavelo
