#pragma once

#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"
#include "Tavelo/playback/PlaybackSleep.h"

#include "Platform/runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

namespace foundation {
class SettingsStore;
}

// Makes sure a start is heard: after a delay from the buffering settings a
// silent start is marked recovering and retried with a fast start; after a
// second delay it is either playing or handed to the recovery handling. Only
// the latest arming may act. Main thread.
class PlaybackStartWatchdogCoordinator : public std::enable_shared_from_this<PlaybackStartWatchdogCoordinator> {
public:
    struct Operations {
        std::function<double(const Station&)> delayProvider;
        PlaybackSleep sleep;
        std::function<bool()> isPlaybackRequested;
        std::function<std::optional<Uuid>()> currentStationID;
        std::function<bool()> isAudiblyPlaying;
        std::function<bool()> isPlaybackBusy;
        std::function<std::string()> engineName;
        std::function<void(PlaybackPhase)> setPlaybackPhase;
        std::function<void(const Station&)> forcePlay;
        std::function<void()> handleRecoveryFailed;
        std::function<void(const std::string&)> logInfo;
        std::function<void(const std::string&)> logError;
    };

    static std::shared_ptr<PlaybackStartWatchdogCoordinator> create(Operations operations);
    ~PlaybackStartWatchdogCoordinator();

    void arm(const Station& station);
    // Cancels the pending check; the task stays stored and the generation is kept.
    void cancel() { task_.cancel(); }

    // The wait before each check, from the buffering mode and the station's own
    // buffer seconds: between 10 and 40 s.
    static double defaultDelay(const Station& station);
    static double defaultDelay(const Station& station, const foundation::SettingsStore& settings);

    std::uint64_t generation() const { return generation_; }
    const rt::Task& task() const { return task_; }

private:
    explicit PlaybackStartWatchdogCoordinator(Operations operations) : ops_(std::move(operations)) {}
    static rt::Task run(std::weak_ptr<PlaybackStartWatchdogCoordinator> weak, Station station, std::uint64_t g,
                        double delay);
    bool check(std::uint64_t g, const Station& station, bool silenceRequired) const;

    rt::Task task_;
    std::uint64_t generation_ = 0;
    Operations ops_;
};

}  // namespace tavelo
