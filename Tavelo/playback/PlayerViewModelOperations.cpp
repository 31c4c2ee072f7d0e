/*
 * Starts, resumes, toggles and steps playback and keeps the player's phase in line with the audio
 * engine. A direct start calls the engine, then sets the starting phase and arms the start
 * watchdog. Resume, and toggle from an inactive phase, work the other way round: they set the
 * phase at once and post the engine start to the main queue, where it is checked again before it
 * runs. While the player is inactive, stepping or switching streams just loads the station into
 * the engine.
 */
#include "Tavelo/playback/PlayerViewModel.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/model/StringHelpers.h"
#include "Tavelo/playback/PlaybackPhaseSets.h"
#include "Tavelo/playback/PlaybackSourceResolver.h"

#include "Platform/runtime/MainQueue.h"

namespace tavelo {

namespace {

// A URL that is blank after trimming counts as missing, so play, resume and toggle do not start
// such a station.
bool hasStreamURL(const Station& station) { return trimmedNonEmpty(station.effectiveStreamURL()).has_value(); }

// What the engine reads from its own copy of the station while it plays: the
// level, and the buffering and warm-up of a reconnect.
bool engineFieldsDiffer(const Station& a, const Station& b) {
    return a.volumeOffset != b.volumeOffset || a.wifiBuffer != b.wifiBuffer || a.cellularBuffer != b.cellularBuffer ||
           a.warmupAttempts != b.warmupAttempts || a.warmupDelaySeconds != b.warmupDelaySeconds ||
           a.warmupCooldownMinutes != b.warmupCooldownMinutes;
}

}  // namespace

void PlayerViewModel::startEngine(const Station& station, bool force) {
    if (force) {
        audio_->playForced(station);
    } else {
        audio_->play(station);
    }
}

void PlayerViewModel::noteLocalPlaybackStarted(const Station& station) {
    if (deps_.ownership) deps_.ownership->noteLocalPlaybackStarted(station.id);
}

void PlayerViewModel::recordRecentStation(const Station& station) {
    // The task captures the store and a copy of the station, not the player, so the entry is
    // recorded even if the player is gone by then. The store must outlive the queued task.
    RecentStationsStore* store = &recentStations_;
    rt::mainQueue().post([store, station] { store->record(station); });
}

void PlayerViewModel::play(const Station& station, bool force) {
    rt::assertOnMainQueue();
    if (!hasStreamURL(station)) return;
    // A start made by the stream fallback keeps the fallback state; a start from elsewhere begins
    // with a fresh one.
    if (!isApplyingStreamFallback_) resetStreamFallbackState();
    const bool same = currentStation_ && currentStation_->id == station.id;
    // An active station that is heard is left alone, even with force, which only selects how the
    // engine is started. If the phase is active but the engine is silent, the code falls through
    // and starts it again.
    if (same && isActive(playbackPhase_)) {
        if (audio_->isPlaying()) return;
        shortcutsLogger().info("Playback request repairing silent state " + describe(station) +
                               " force=" + (force ? "true" : "false"));
    }
    resetTrackMetadata();
    startEngine(station, force);
    setCurrentStation(station);
    stationPlayStart_ = rt::mainQueue().clock().wallNow();
    // The field is written directly above, so its change signal has to be sent by hand.
    changed.emit("stationPlayStart");
    setPhase(PlaybackPhase::starting);
    writeWasPlaying(true);
    noteLocalPlaybackStarted(station);
    recordRecentStation(station);
    // Armed last, because the watchdog's closures read the current station and the phase, which
    // must already describe this start.
    playbackStartWatchdog_->arm(station);
}

void PlayerViewModel::playWithContext(const Station& station, ActiveContext context,
                                      CurrentStationSelectionBehavior behavior, bool force) {
    // Stored before the early returns below, so choosing the station that is already current still
    // changes the context.
    playbackSource_->setActiveContext(context);
    const bool same = currentStation_ && currentStation_->id == station.id;
    if (!same) {
        play(station, force);
        return;
    }
    switch (behavior) {
    case CurrentStationSelectionBehavior::openPlayer:
        setIsPlayerPresented(true);
        return;
    case CurrentStationSelectionBehavior::playIfStopped:
        // A start in progress is left to finish. A playing phase with a silent engine passes both
        // checks and goes to play(), which repairs it.
        if (isBusy(playbackPhase_)) return;
        if (playbackPhase_ == PlaybackPhase::playing && audio_->isPlaying()) return;
        play(station, force);
        return;
    case CurrentStationSelectionBehavior::restartPlayback:
        play(station, force);
        return;
    }
}

void PlayerViewModel::enqueueDeferredStart(const Station& station) {
    // The weak pointer keeps the queued start from extending the player's life; the station is
    // copied because the current one may change before the task runs.
    rt::mainQueue().post([weak = weak_from_this(), station] {
        auto self = weak.lock();
        if (!self) return;
        // A stop or another station in between wins: starting this one now
        // would make the engine play what the player no longer shows.
        if (!isActive(self->playbackPhase_)) return;
        if (!self->currentStation_ || self->currentStation_->id != station.id) return;
        self->audio_->play(station);
        self->noteLocalPlaybackStarted(station);
        self->playbackStartWatchdog_->arm(station);
    });
}

void PlayerViewModel::resumePlayback() {
    if (!currentStation_ || !hasStreamURL(*currentStation_)) return;
    const Station station = *currentStation_;
    if (isBusy(playbackPhase_)) {
        rateLimitedLog("Resume ignored while starting " + describe(station), 2.0);
        return;
    }
    if (playbackPhase_ == PlaybackPhase::playing && audio_->isPlaying()) return;
    shortcutsLogger().info("Resume playback " + describe(station));
    // The phase must be set before the start is queued: the queued task drops the start if it
    // finds the phase inactive.
    setPhase(PlaybackPhase::starting);
    writeWasPlaying(true);
    enqueueDeferredStart(station);
}

void PlayerViewModel::togglePlayback() {
    rt::assertOnMainQueue();
    // Inactive means start, audible or busy means stop, and active but silent means a forced
    // restart. For example, with the phase at playing and isPlaying() false, the code runs down to
    // play(station, true), which does not return early because the engine is silent.
    if (!isActive(playbackPhase_)) {
        if (!currentStation_ || !hasStreamURL(*currentStation_)) return;
        const Station station = *currentStation_;
        setPhase(PlaybackPhase::starting);
        writeWasPlaying(true);
        enqueueDeferredStart(station);
        return;
    }
    // A start still in progress counts as on, so a second toggle during it stops playback instead
    // of starting again.
    if (audio_->isPlaying() || isBusy(playbackPhase_)) {
        stop();
        return;
    }
    // Playing by the phase, but nothing is heard.
    if (!currentStation_) {
        stop();
        return;
    }
    if (!hasStreamURL(*currentStation_)) return;
    // A copy, because play() sets currentStation_ while it still uses its argument.
    const Station station = *currentStation_;
    shortcutsLogger().info("Toggle playback repairing silent state " + describe(station));
    play(station, true);
}

std::optional<Station> PlayerViewModel::step(bool force, bool forward) {
    if (!currentStation_) return std::nullopt;
    const auto list = playbackSource_->currentList();
    auto target = forward ? PlaybackSourceResolver::nextStation(currentStation_->id, list)
                          : PlaybackSourceResolver::previousStation(currentStation_->id, list);
    // No neighbour in the list leaves the station, phase and metadata untouched; the empty result
    // tells the caller that nothing moved.
    if (!target) return std::nullopt;
    const bool wasActive = isActive(playbackPhase_);
    resetTrackMetadata();
    // Stepping while inactive shows the new station and tells the engine about it without starting
    // sound, so no recent entry is made and no watchdog is armed.
    if (!wasActive) {
        setCurrentStation(*target);
        setPhase(PlaybackPhase::loaded);
        audio_->setCurrentStation(*target);
        return target;
    }
    startEngine(*target, force);
    setCurrentStation(*target);
    setPhase(PlaybackPhase::starting);
    noteLocalPlaybackStarted(*target);
    recordRecentStation(*target);
    playbackStartWatchdog_->arm(*target);
    return target;
}

void PlayerViewModel::switchStream(const FavoriteStationStream& stream) {
    if (!currentStation_) return;
    // The selection is tried on a copy, so a refused stream leaves the current station as it was.
    Station copy = *currentStation_;
    if (!copy.catalogStreams || copy.catalogStreams->size() < 2) return;
    if (!copy.selectStream(stream)) return;
    if (!isApplyingStreamFallback_) resetStreamFallbackState();
    resetTrackMetadata();
    setCurrentStation(copy);
    if (!isActive(playbackPhase_)) {
        audio_->setCurrentStation(copy);
        return;
    }
    audio_->play(copy);
    setPhase(PlaybackPhase::starting);
    shazamCoordinator_->startAutoShazamIfNeeded();
    playbackStartWatchdog_->arm(copy);
}

void PlayerViewModel::handleFavoritesChanged(const std::vector<Station>& favorites) {
    rt::assertOnMainQueue();
    if (!deps_.decideFavoritesChange) return;
    const auto decision = deps_.decideFavoritesChange(currentStation_, favorites, isActive(playbackPhase_));
    if (!decision.updatedStation) return;
    const Station updated = *decision.updatedStation;
    // Both differences must be taken before setCurrentStation() replaces the old station they are
    // compared with.
    const bool urlChanged = !currentStation_ || currentStation_->effectiveStreamURL() != updated.effectiveStreamURL();
    const bool engineFieldsChanged = !currentStation_ || engineFieldsDiffer(*currentStation_, updated);
    setCurrentStation(updated);
    auto restart = [&] {
        audio_->play(updated);
        setPhase(PlaybackPhase::starting);
        playbackStartWatchdog_->arm(updated);
    };
    // A new URL makes the shown song stale, so the metadata is reset whether or not playback
    // restarts. A restart on the same URL keeps it.
    if (urlChanged) {
        resetTrackMetadata();
        if (decision.restartPlayback) {
            restart();
        } else {
            audio_->setCurrentStation(updated);
        }
    } else if (decision.restartPlayback) {
        restart();
    } else if (engineFieldsChanged && !decision.refreshNowPlayingAfterAutoShazamDisable) {
        // An edit, a restore or a sync of the playing station is heard at once
        // (its level); the song shown stays, as the engine writes only the station.
        audio_->setCurrentStation(updated);
        if (isActive(playbackPhase_)) publishNowPlaying();
    }
    // This case hands the updated station to the engine itself, which is why the branch for
    // changed engine fields above leaves it out.
    if (decision.refreshNowPlayingAfterAutoShazamDisable) {
        setShazamWebURL(std::nullopt);
        resetTrackMetadata();
        audio_->setCurrentStation(updated);
    }
    if (decision.refreshAutoShazam) shazamCoordinator_->startAutoShazamIfNeeded();
}

void PlayerViewModel::syncPlaybackState() {
    const auto& ops = playbackPhaseCoordinator_->operations();
    const PlaybackPhase phase = ops.phase();
    const bool audible = ops.isAudiblyPlaying();
    // Sound moves any phase to playing, but silence only ends the playing phase. A phase such as
    // starting survives, since a start may be silent at first.
    if (audible) {
        setPhase(PlaybackPhase::playing);
    } else if (phase == PlaybackPhase::playing) {
        setPhase(PlaybackPhase::stopped);
    }
    if (auto engineStation = audio_->currentStation()) {
        // The engine's station wins only when the ids differ; with equal ids the player keeps its
        // own copy and the song shown.
        if (!currentStation_ || currentStation_->id != engineStation->id) {
            setCurrentStation(*engineStation);
            resetTrackMetadata();
        }
    }
    if (isActive(playbackPhase_)) audio_->updateNowPlaying(nowPlayingArtist_, nowPlayingTitle_);
    restartAutoRecognitionIfIdle();
}

void PlayerViewModel::handleRecoveryFailed() {
    rt::assertOnMainQueue();
    // The reaction to a failed recovery is injected; without a handler the phase stays as it is.
    if (deps_.handleRecoveryFailed) deps_.handleRecoveryFailed(*this);
}

}  // namespace tavelo
