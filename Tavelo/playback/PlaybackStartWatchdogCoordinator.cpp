/*
 * Watches a playback start: if the station is still silent after a delay it is force-played once,
 * and after a second equal delay the run reports either recovery or failure. Calling arm replaces
 * the previous run, and check decides after each wait whether a run still counts. A run holds the
 * coordinator only weakly while it waits, so a pending wait does not keep it alive.
 */
#include "Tavelo/playback/PlaybackStartWatchdogCoordinator.h"

#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/foundation/SettingsStore.h"

#include <algorithm>

namespace tavelo {

std::shared_ptr<PlaybackStartWatchdogCoordinator> PlaybackStartWatchdogCoordinator::create(Operations operations) {
    return std::shared_ptr<PlaybackStartWatchdogCoordinator>(new PlaybackStartWatchdogCoordinator(std::move(operations)));
}

PlaybackStartWatchdogCoordinator::~PlaybackStartWatchdogCoordinator() { task_.cancel(); }

void PlaybackStartWatchdogCoordinator::arm(const Station& station) {
    // A new generation outdates earlier runs, so check rejects one that wakes late even apart from
    // its cancellation.
    const std::uint64_t g = ++generation_;
    task_.cancel();
    const double delay = ops_.delayProvider(station);
    task_ = run(weak_from_this(), station, g, delay);
}

// Needed after each wait because a cancelled sleep returns normally. The run ends quietly if
// playback is no longer requested or another station is current. Silence is required only before
// the retry; the second check lets sound pass, since that is how recovery is recognized.
bool PlaybackStartWatchdogCoordinator::check(std::uint64_t g, const Station& station, bool silenceRequired) const {
    if (rt::Task::isCurrentCancelled()) return false;
    if (g != generation_) return false;
    if (!ops_.isPlaybackRequested()) return false;
    if (ops_.currentStationID() != std::optional<Uuid>(station.id)) return false;
    if (silenceRequired && ops_.isAudiblyPlaying()) return false;
    return true;
}

// The station is taken by value because the coroutine outlives the call to arm, and a reference
// could dangle after the first wait.
rt::Task PlaybackStartWatchdogCoordinator::run(std::weak_ptr<PlaybackStartWatchdogCoordinator> weak, Station station,
                                               std::uint64_t g, double delay) {
    PlaybackSleep sleep;
    {
        auto self = weak.lock();
        if (!self) co_return;
        // Copied out so that the strong reference can be dropped before waiting.
        sleep = self->ops_.sleep;
    }
    const std::string who = "station=" + station.name + " id=" + station.id.uuidString();

    co_await sleep(delay);
    {
        auto self = weak.lock();
        if (!self || !self->check(g, station, true)) co_return;
        const auto& ops = self->ops_;
        ops.logError("Playback start watchdog retry " + who + " busy=" + (ops.isPlaybackBusy() ? "true" : "false") +
                     " delay=" + std::to_string(static_cast<long long>(delay)) + "s engine=" + ops.engineName());
        // Set before forcePlay, so that a phase set during the replay is not overwritten.
        ops.setPlaybackPhase(PlaybackPhase::recovering);
        ops.forcePlay(station);
    }

    co_await sleep(delay);
    auto self = weak.lock();
    if (!self || !self->check(g, station, false)) co_return;
    const auto& ops = self->ops_;
    if (ops.isAudiblyPlaying()) {
        ops.setPlaybackPhase(PlaybackPhase::playing);
        ops.logInfo("Playback start watchdog recovered " + who);
    } else {
        ops.logError("Playback start watchdog still silent " + who + " busy=" +
                     (ops.isPlaybackBusy() ? "true" : "false") + " engine=" + ops.engineName());
        ops.handleRecoveryFailed();
    }
}

double PlaybackStartWatchdogCoordinator::defaultDelay(const Station& station) {
    return defaultDelay(station, foundation::SettingsStore::standard());
}

double PlaybackStartWatchdogCoordinator::defaultDelay(const Station& station,
                                                      const foundation::SettingsStore& settings) {
    const BufferingMode mode = readBufferingMode(settings);
    const double base = mode == BufferingMode::relaxed ? 8.0 : 6.0;
    const bool manual = mode == BufferingMode::manual;
    // The station's own buffer value wins, then the stored setting in manual mode, then the mode's
    // base.
    auto pick = [&](const std::optional<std::int64_t>& own, const char* key) {
        if (own) return static_cast<double>(*own);
        if (manual) return settings.doubleValue(key);
        return base;
    };
    const double wifi = pick(station.wifiBuffer, settingsKey::wifiBuffer);
    const double cellular = pick(station.cellularBuffer, settingsKey::cellularBuffer);
    // The longer buffer plus 6 seconds, held between 10 and 40. Without own values, relaxed mode
    // gives 8 + 6 = 14; an own value of 50 gives 56, cut to 40.
    return std::min(40.0, std::max(10.0, std::max(wifi, cellular) + 6.0));
}

}  // namespace tavelo
