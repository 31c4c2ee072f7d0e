/*
 * Builds the player and connects it to its coordinators, the audio engine, the favorites and the
 * app's lifecycle events. Creation constructs the object and then wires the coordinators;
 * attaching the favorites binds the engine's callbacks and starts the lifecycle observer, so it
 * has to follow creation. Engine events and timers come back through weak closures that read the
 * player's current state when called. Replacing the engine therefore needs new callback bindings
 * on the new engine, but no new coordinators.
 */
#include "Tavelo/playback/PlayerViewModel.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/playback/EngineCallbackBinding.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlaybackPhaseSets.h"

#include "Platform/runtime/MainQueue.h"

#include <chrono>

namespace tavelo {

namespace {
// Replaces a null coordinator with one that does nothing, so the rest of the player can call it
// without null checks.
std::shared_ptr<ShazamCoordinating> orInert(std::shared_ptr<ShazamCoordinating> c) {
    return c ? std::move(c) : std::make_shared<NoShazamCoordinator>();
}
std::shared_ptr<MetadataHandling> orInert(std::shared_ptr<MetadataHandling> h) {
    return h ? std::move(h) : std::make_shared<NoMetadataHandler>();
}
}  // namespace

// The recents store and the notification center come from deps_ or fall back to the shared ones.
// They read deps_, not the moved-from parameter, so deps_ must be declared before them in the
// class: members are initialised in declaration order.
PlayerViewModel::PlayerViewModel(std::shared_ptr<AudioPlayerServiceProtocol> audio,
                                 std::shared_ptr<MusicLookupServiceProtocol> musicLookup, KeyValueStore& settings,
                                 PlayerDependencies dependencies)
    : stationPlayStart_(distantPast()),
      audio_(std::move(audio)),
      musicLookup_(std::move(musicLookup)),
      settings_(settings),
      deps_(std::move(dependencies)),
      recentStations_(deps_.recentStations ? *deps_.recentStations : RecentStationsStore::shared()),
      center_(deps_.notificationCenter ? *deps_.notificationCenter : rt::NotificationCenter::shared()) {
    playbackRevision_ = wallMilliseconds();
}

PlayerViewModel::~PlayerViewModel() = default;

std::shared_ptr<PlayerViewModel> PlayerViewModel::create(std::shared_ptr<AudioPlayerServiceProtocol> audio,
                                                         std::shared_ptr<MusicLookupServiceProtocol> musicLookup,
                                                         KeyValueStore& settings, PlayerDependencies dependencies) {
    auto player = std::shared_ptr<PlayerViewModel>(
        new PlayerViewModel(std::move(audio), std::move(musicLookup), settings, std::move(dependencies)));
    // Has to run after the shared pointer exists: inside the constructor weak_from_this() would
    // still be empty, and the closures would find no player.
    player->wire();
    return player;
}

// Every closure reaches the player through a weak reference and has a fixed
// answer once it is gone.
void PlayerViewModel::wire() {
    std::weak_ptr<PlayerViewModel> w = weak_from_this();
    // This pointer, like the settings and recents pointers below, is captured raw, so its target
    // must outlive the closures that use it.
    rt::NotificationCenter* center = &center_;

    nowPlayingUpdates_ = std::make_unique<NowPlayingUpdateDispatcher>(
        std::chrono::milliseconds(150), [center] { center->post(notification::nowPlayingMetadataDidChange); });

    KeyValueStore* settings = &settings_;
    RecentStationsStore* recent = &recentStations_;
    // Both closures read the setting and the recents afresh on each call, so a changed mode needs
    // no rewiring.
    playbackSource_ = std::make_unique<PlaybackSourceCoordinator>(
        [settings] { return prevNextModeFromSetting(settings->string(settingsKey::prevNextMode)); },
        [recent] { return recent->stations(); });

    // The pointers are moved out of deps_, which holds null for them from here on; later code must
    // use the members.
    shazamCoordinator_ = orInert(std::move(deps_.shazamCoordinator));
    changed.emit("shazamCoordinator");
    metadataHandler_ = orInert(std::move(deps_.metadataHandler));
    changed.emit("metadataHandler");
    // The player owns both helpers through shared pointers, so their link back is weak to avoid an
    // ownership cycle.
    shazamCoordinator_->setPlayer(w);
    metadataHandler_->setPlayer(w);

    // This is what the phase asks for, while isAudible below is what the engine reports. The
    // coordinators get both because the two can disagree, for instance during a start. isAudible
    // looks up audio_ at call time and so follows an engine switch.
    auto isRequested = [w] {
        auto p = w.lock();
        return p && isActive(p->playbackPhase_);
    };
    auto isAudible = [w] {
        auto p = w.lock();
        return p && p->audio_->isPlaying();
    };
    auto setPlaybackPhase = [w](PlaybackPhase phase) {
        auto p = w.lock();
        if (!p) return;
        // Reaching playing proves that the stream works, so the fallback state is cleared before
        // the phase is set.
        if (phase == PlaybackPhase::playing) p->resetStreamFallbackState();
        p->setPhase(phase);
    };

    audiblePlaybackSync_ = AudiblePlaybackSyncCoordinator::create(
        0.2, 200, defaultPlaybackSleep, {isRequested, isAudible, setPlaybackPhase});
    changed.emit("audiblePlaybackSync");

    // Recognition is reported ready half a second after a refresh finds the engine playing.
    shazamReadiness_ = ShazamReadinessCoordinator::create(
        0.5, defaultPlaybackSleep, isAudible, [w](bool ready) {
            if (auto p = w.lock()) p->setIsShazamReady(ready);
        });
    changed.emit("shazamReadiness");

    auto logInfo = [](const std::string& text) { shortcutsLogger().info(text); };
    auto logError = [](const std::string& text) { shortcutsLogger().error(text); };
    // The closures are matched to the watchdog's fields by position. Several share a signature,
    // such as isRequested, isAudible and the busy check, so a swapped pair may well compile and go
    // unnoticed.
    playbackStartWatchdog_ = PlaybackStartWatchdogCoordinator::create({
        [](const Station& s) { return PlaybackStartWatchdogCoordinator::defaultDelay(s); },
        defaultPlaybackSleep,
        isRequested,
        [w]() -> std::optional<Uuid> {
            auto p = w.lock();
            if (!p || !p->currentStation_) return std::nullopt;
            return p->currentStation_->id;
        },
        isAudible,
        [w] {
            auto p = w.lock();
            return p && isBusy(p->playbackPhase_);
        },
        [w]() -> std::string {
            auto p = w.lock();
            return p ? PlaybackController::engineName(p->audio_.get()) : "unknown";
        },
        setPlaybackPhase,
        [w](const Station& s) {
            // Goes straight to the engine and not through play(), so the current station, the
            // start time and the fallback state stay as they are.
            if (auto p = w.lock()) p->audio_->playWithFastStart(s);
        },
        [w] {
            if (auto p = w.lock()) p->handleRecoveryFailed();
        },
        logInfo,
        logError,
    });
    changed.emit("playbackStartWatchdog");

    // Turns a plain function on the player into a closure that does nothing once the player is
    // gone. It takes a function pointer, so the lambdas passed in cannot capture anything and must
    // reach all state through their argument.
    auto onPlayer = [w](void (*fn)(PlayerViewModel&)) {
        return [w, fn] {
            if (auto p = w.lock()) fn(*p);
        };
    };
    // Order matters here even more than for the watchdog, as most entries have the same signature.
    // They are the side effects of phase changes that the coordinator can trigger; the tracking
    // stop among them asks neither to restore stream metadata nor to restart the automatic loop.
    playbackPhaseCoordinator_ = PlaybackPhaseCoordinator::create({
        [w] {
            auto p = w.lock();
            return p ? p->playbackPhase_ : PlaybackPhase::stopped;
        },
        isAudible,
        [w](PlaybackPhase phase) {
            // The phase field itself is written here with assign(), while the closures given to
            // the other coordinators go through setPhase().
            if (auto p = w.lock()) p->assign(p->playbackPhase_, phase, "playbackPhase");
        },
        onPlayer([](PlayerViewModel& p) { p.playbackStartWatchdog_->cancel(); }),
        onPlayer([](PlayerViewModel& p) { p.audiblePlaybackSync_->cancel(); }),
        onPlayer([](PlayerViewModel& p) { p.refreshShazamReadiness(); }),
        onPlayer([](PlayerViewModel& p) {
            if (p.isRecognizing_) p.shazamCoordinator_->cancelRecognition();
        }),
        onPlayer([](PlayerViewModel& p) { p.setShazamWebURL(std::nullopt); }),
        onPlayer([](PlayerViewModel& p) { p.shazamCoordinator_->stopManualShazamTracking(false, false); }),
        onPlayer([](PlayerViewModel& p) { p.metadataHandler_->clearDeferredStreamMetadata(); }),
        onPlayer([](PlayerViewModel& p) { p.shazamCoordinator_->stopAutoShazam(); }),
        onPlayer([](PlayerViewModel& p) { p.shazamCoordinator_->startAutoShazamIfNeeded(); }),
        [center] { center->post(notification::playbackStateDidChange); },
        onPlayer([](PlayerViewModel& p) { p.publishPlaybackState(); }),
        onPlayer([](PlayerViewModel& p) { p.audiblePlaybackSync_->start(); }),
    });
    changed.emit("playbackPhaseCoordinator");

    // Nothing is pending until schedule() is called; the shown result then gives way to the
    // station after 30 seconds.
    shazamDisplayRevert_ = ShazamDisplayRevertCoordinator::create(
        30.0, defaultPlaybackSleep, onPlayer([](PlayerViewModel& p) { p.resetNowPlayingToStation(); }));
    changed.emit("shazamDisplayRevert");

    historyRecorder_ = deps_.historyRecorder;
    // The recorder is optional, so each use in this code checks for null.
    if (historyRecorder_) {
        historyRecorder_->setProviders({
            [w]() -> std::optional<Uuid> {
                auto p = w.lock();
                if (!p || !p->currentStation_) return std::nullopt;
                return p->currentStation_->id;
            },
            [w] {
                auto p = w.lock();
                return p ? p->stationPlayStart_ : distantPast();
            },
            [w] {
                std::set<Uuid> ids;
                auto p = w.lock();
                if (!p) return ids;
                // The favorites are held weakly. Once their owner releases them, the recorder sees
                // an empty set, the same as having no favorites.
                if (auto favorites = p->favorites_.lock()) {
                    for (const auto& s : favorites->favorites()) ids.insert(s.id);
                }
                return ids;
            },
        });
        changed.emit("historyRecorder");
    }

    // Mirrors the timer's state into a field of the player, so a change is announced like the
    // player's other properties.
    sleepTimer_.onActiveChanged = [w](bool active) {
        if (auto p = w.lock()) p->assign(p->sleepActive_, active, "sleepActive");
    };

    // Only created here. attachFavorites() starts it, once the favorites and the engine callbacks
    // are in place for the closures below.
    lifecycleObserverCoordinator_ = PlayerLifecycleObserverCoordinator::create(
        center_,
        {
            [settings] { return settings->string(settingsKey::resumeOnLaunch); },
            [w] {
                auto p = w.lock();
                if (!p) return std::vector<Station>{};
                auto favorites = p->favorites_.lock();
                return favorites ? favorites->favorites() : std::vector<Station>{};
            },
            onPlayer([](PlayerViewModel& p) { p.syncPlaybackState(); }),
            onPlayer([](PlayerViewModel& p) { p.metadataHandler_->refreshLookup(); }),
            onPlayer([](PlayerViewModel& p) { p.resumePlayback(); }),
            onPlayer([](PlayerViewModel& p) {
                if (p.historyRecorder_) p.historyRecorder_->pruneIfDue();
            }),
            [w](const Station& s) {
                if (auto p = w.lock())
                    p->playWithContext(s, ActiveContext::favorites, CurrentStationSelectionBehavior::restartPlayback,
                                       false);
            },
            // The cold path that posted this has stopped the engine itself.
            onPlayer([](PlayerViewModel& p) {
                p.setPhase(PlaybackPhase::stopped);
                p.resetTrackMetadata();
                p.sleepTimer_.cancel();
            }),
            [w](std::optional<std::int64_t> minutes) {
                auto p = w.lock();
                // A missing, zero or negative duration is ignored, and a timer that is already
                // active is left alone.
                if (!p || !minutes || *minutes <= 0 || p->sleepTimer_.isActive) return;
                p->sleepTimer_.setActive(true);
            },
            onPlayer([](PlayerViewModel& p) {
                if (p.sleepTimer_.isActive) p.sleepTimer_.setActive(false);
            }),
            [w](const std::vector<Station>& stations) {
                if (auto p = w.lock()) p->playbackSource_->catalogSnapshot = stations;
            },
            logInfo,
        });
}

// Binds the callbacks to the engine held in audio_ at this moment, so it must be called again
// after audio_ is replaced.
void PlayerViewModel::bindAudioCallbacks() {
    std::weak_ptr<PlayerViewModel> w = weak_from_this();
    // The closure keeps only the pointer to the log text, so the text must have static storage, as
    // the string literals below do.
    auto remote = [w](const char* line, void (*fn)(PlayerViewModel&)) {
        return [w, line, fn] {
            // Written even when the player is gone.
            shortcutsLogger().info(line);
            if (auto p = w.lock()) fn(*p);
        };
    };
    // A remote pause ends in stop(), and a remote play goes through resumePlayback(), which
    // restarts the current station.
    bindAudioPlayerCallbacks(*audio_, {
        remote("Remote command toggle", [](PlayerViewModel& p) { p.togglePlayback(); }),
        remote("Remote command play", [](PlayerViewModel& p) { p.resumePlayback(); }),
        remote("Remote command pause", [](PlayerViewModel& p) { p.stop(); }),
        remote("Remote command next", [](PlayerViewModel& p) { (void)p.playNext(false); }),
        remote("Remote command previous", [](PlayerViewModel& p) { (void)p.playPrevious(false); }),
        [w](const std::optional<std::string>& artist, const std::optional<std::string>& title) {
            auto p = w.lock();
            if (!p) return;
            // The local copy keeps the handler alive for the length of the call.
            auto handler = p->metadataHandler_;
            // While a manual recognition result is active, stream metadata is deferred so that it
            // does not replace that result.
            if (p->isManualShazamActive_) {
                handler->deferStreamMetadata(artist, title);
            } else {
                handler->handleStreamMetadata(artist, title, false);
            }
        },
        [w] {
            if (auto p = w.lock()) p->metadataHandler_->handleMetadataRejected();
        },
        [w](const std::optional<std::string>& format, std::optional<std::int64_t> bitrate) {
            auto p = w.lock();
            if (!p) return;
            p->setStreamFormat(format);
            p->setStreamBitrate(bitrate);
        },
        [w](bool buffering) {
            auto p = w.lock();
            if (!p) return;
            // Read before the coordinator runs, since that call may change the phase. Only the
            // step into playing resets the fallback state, not every buffering report during
            // playback.
            const bool wasPlaying = p->playbackPhase_ == PlaybackPhase::playing;
            p->playbackPhaseCoordinator_->engineBufferingChanged(buffering);
            // The engine may confirm sound before the poll or the watchdog does: the
            // stream plays, so a later failure starts a new walk from it.
            if (!wasPlaying && p->playbackPhase_ == PlaybackPhase::playing) p->resetStreamFallbackState();
        },
        [w] {
            if (auto p = w.lock()) p->refreshShazamReadiness();
        },
        [w] {
            if (auto p = w.lock()) p->handleRecoveryFailed();
        },
    });
}

void PlayerViewModel::attachHistoryContext(std::any context) {
    if (!historyRecorder_) return;
    // The context is set first so that the recorder already has it when the saved songs are
    // loaded.
    historyRecorder_->setModelContext(std::move(context));
    historyRecorder_->loadLastSavedSongs();
}

// Null is accepted: the station lists are then empty and no change callback is set, but the engine
// is still bound and the lifecycle observer still starts.
void PlayerViewModel::attachFavorites(const std::shared_ptr<FavoritesListProviding>& favorites) {
    favorites_ = favorites;
    changed.emit("favorites");
    std::weak_ptr<FavoritesListProviding> weakFavorites = favorites;
    playbackSource_->favoritesProvider = [weakFavorites] {
        auto f = weakFavorites.lock();
        return f ? f->favorites() : std::vector<Station>{};
    };
    bindAudioCallbacks();
    if (favorites) {
        // The callback holds the player weakly, so a favorites list that lives longer does not
        // keep the player alive.
        favorites->setOnFavoritesChanged([w = weak_from_this()](const std::vector<Station>& list) {
            if (auto p = w.lock()) p->handleFavoritesChanged(list);
        });
    }
    // Comes last, because lifecycle events may resume playback or ask for the favorites, and both
    // need the setup above.
    lifecycleObserverCoordinator_->start();
}

void PlayerViewModel::addNowPlayingObserver(const std::shared_ptr<NowPlayingObserver>& observer) {
    nowPlayingUpdates_->observers.push_back(observer);
}

void PlayerViewModel::switchAudioEngine(std::shared_ptr<AudioPlayerServiceProtocol> engine) {
    if (!engine || engine == audio_) return;
    // The station and the wish to resume are read before the old engine is stopped, because
    // stopping changes the state they come from. If the player has no station, the old engine's
    // one is taken over.
    std::optional<Station> station = currentStation_ ? currentStation_ : audio_->currentStation();
    const bool resume = isActive(playbackPhase_) || audio_->isPlaying();
    audio_->stop();
    // With the phase at stopped, the later play() of the same station is not mistaken for a
    // running one and does start the new engine.
    setPhase(PlaybackPhase::stopped);
    resetTrackMetadata();
    audio_ = std::move(engine);
    changed.emit("audio");
    PlaybackController::registerAudioPlayer(audio_);
    bindAudioCallbacks();
    // The whole list is emptied, not just the old engine's entry. The new engine is added only if
    // it also implements the observer interface.
    nowPlayingUpdates_->observers.clear();
    if (auto observer = std::dynamic_pointer_cast<NowPlayingObserver>(audio_)) addNowPlayingObserver(observer);
    // Without a station there is nothing to restore. A station that was active starts again on the
    // new engine, where play() marks it as playing; an idle one is only loaded, and the mark is
    // cleared.
    if (!station) {
        writeWasPlaying(false);
    } else if (resume) {
        play(*station, false);
    } else {
        setCurrentStation(*station);
        audio_->setCurrentStation(*station);
        writeWasPlaying(false);
    }
}

}  // namespace tavelo
