#pragma once

#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/playback/PlaybackSleep.h"

#include "Platform/runtime/Task.h"

#include <functional>
#include <memory>

namespace tavelo {

// Polls the engine after a start and moves the phase to playing as soon as it
// is heard, while playback is still wanted, for a bounded number of polls.
// Logs nothing. Main thread.
class AudiblePlaybackSyncCoordinator : public std::enable_shared_from_this<AudiblePlaybackSyncCoordinator> {
public:
    struct Operations {
        std::function<bool()> isPlaybackRequested;
        std::function<bool()> isAudiblyPlaying;
        std::function<void(PlaybackPhase)> setPlaybackPhase;
    };

    static std::shared_ptr<AudiblePlaybackSyncCoordinator> create(double interval, int maxAttempts,
                                                                  PlaybackSleep sleep, Operations operations);
    ~AudiblePlaybackSyncCoordinator();

    // Starts a new poll, replacing a running one.
    void start();
    // Cancels the running poll (the task stays stored).
    void cancel() { task_.cancel(); }

    const rt::Task& task() const { return task_; }

private:
    AudiblePlaybackSyncCoordinator(double interval, int maxAttempts, PlaybackSleep sleep, Operations operations)
        : interval_(interval), maxAttempts_(maxAttempts), sleep_(std::move(sleep)), ops_(std::move(operations)) {}
    static rt::Task poll(std::weak_ptr<AudiblePlaybackSyncCoordinator> weak);

    rt::Task task_;
    double interval_;
    int maxAttempts_;
    PlaybackSleep sleep_;
    Operations ops_;
};

}  // namespace tavelo
