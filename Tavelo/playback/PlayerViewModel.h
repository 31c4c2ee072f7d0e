/*
 * Holds the live player's state and exposes it to the playback routing, the metadata handling and
 * observers. Value setters funnel through assign, which compares, stores and emits the property's
 * name; setters with further duties build on its result. Phase changes normally go through the
 * phase coordinator, while assignPlaybackPhase stores the value alone. The coordinators belong to
 * the player, but the favorites list is held weakly, and the settings, recent stations and
 * notification center are references that must outlive it.
 */
#pragma once

#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/model/CurrentStationInfo.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/MusicLookupServiceProtocol.h"
#include "Tavelo/model/NowPlayingObserver.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/playback/AudiblePlaybackSyncCoordinator.h"
#include "Tavelo/playback/FavoritesListProviding.h"
#include "Tavelo/playback/MetadataHandling.h"
#include "Tavelo/playback/MetadataPlayer.h"
#include "Tavelo/playback/NowPlayingUpdateDispatcher.h"
#include "Tavelo/playback/PlaybackControllerPlaybackRouting.h"
#include "Tavelo/playback/PlaybackPhaseCoordinator.h"
#include "Tavelo/playback/PlaybackPublishing.h"
#include "Tavelo/playback/PlaybackSourceCoordinator.h"
#include "Tavelo/playback/PlaybackStartWatchdogCoordinator.h"
#include "Tavelo/playback/PlayerLifecycleObserverCoordinator.h"
#include "Tavelo/playback/ShazamCoordinating.h"
#include "Tavelo/playback/ShazamReadinessCoordinator.h"
#include "Tavelo/playback/SleepTimerCoordinator.h"
#include "Tavelo/playback/SongHistoryRecording.h"

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Signal.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavelo {

// A forward declaration is enough, since this header uses the type only through a pointer and a
// reference.
class RecentStationsStore;

// The neighbours the player works with. Those left empty get their inert
// stand-ins (recognition, metadata) or are simply not called (history,
// Handoff, ownership, favorites decisions, stream fallback).
struct PlayerDependencies {
    std::shared_ptr<ShazamCoordinating> shazamCoordinator;
    std::shared_ptr<MetadataHandling> metadataHandler;
    // May be null. Recording then ends before anything is queued.
    std::shared_ptr<SongHistoryRecording> historyRecorder;
    // May be null. publishPlaybackState still advances the revision and only leaves out the
    // activity update.
    std::shared_ptr<HandoffActivityPublishing> handoff;
    std::shared_ptr<PlaybackOwnershipClaiming> ownership;
    FavoritesStationChangeDecider decideFavoritesChange;
    // The stream fallback's handling of an engine that gave up on its stream.
    std::function<void(class PlayerViewModel&)> handleRecoveryFailed;
    // A web search link for the song (ISRC, artist, title).
    std::function<std::optional<std::string>(const std::optional<std::string>&, const std::optional<std::string>&,
                                              const std::optional<std::string>&)>
        spotifySearchURL;
    // A plain pointer without ownership, like the one below. The player keeps a reference to the
    // object in use, so it must live at least as long as the player.
    RecentStationsStore* recentStations = nullptr;    // the shared store when none
    rt::NotificationCenter* notificationCenter = nullptr;  // the shared centre when none
};

// The one live player: the current station, the playback phase and the song
// now playing, with the coordinators that drive playback. Observers hear of a
// value property only when it really changes (`changed` carries its name);
// object properties announce every assignment. Main thread only.
class PlayerViewModel final : public PlaybackControllerPlaybackRouting,
                              public MetadataPlayer,
                              public std::enable_shared_from_this<PlayerViewModel> {
public:
    // Equality compares the four numbers exactly, without tolerance, so even a tiny shift of the
    // frame counts as a change and is announced.
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    // The only way to get a player, as the constructor is private. Ownership by a shared_ptr is
    // required: stop queues its cleanup through weak_from_this, which would be empty for an object
    // held any other way, and the song would then never be cleared. The settings store is kept by
    // reference and must outlive the player.
    static std::shared_ptr<PlayerViewModel> create(std::shared_ptr<AudioPlayerServiceProtocol> audio,
                                                   std::shared_ptr<MusicLookupServiceProtocol> musicLookup,
                                                   KeyValueStore& settings, PlayerDependencies dependencies = {});
    ~PlayerViewModel() override;

    // Property name of every notified change.
    rt::Signal<std::string_view> changed;

    // --- State ---
    bool isPlayerPresented() const override { return isPlayerPresented_; }
    // A plain setter: it emits the signal on a change and does nothing more. Setters written this
    // way have no mirror, notification or publishing attached.
    void setIsPlayerPresented(bool v) override { assign(isPlayerPresented_, v, "isPlayerPresented"); }
    const Rect& miniPlayerScreenFrame() const { return miniPlayerScreenFrame_; }
    void setMiniPlayerScreenFrame(const Rect& r) { assign(miniPlayerScreenFrame_, r, "miniPlayerScreenFrame"); }
    // Hands out the mirror itself, not a copy. The player overwrites its station, artist, title
    // and artwork from its own fields, so values written there from outside last only until the
    // next such setter runs.
    CurrentStationInfo& stationInfo() { return stationInfo_; }
    const std::shared_ptr<ShazamCoordinating>& shazamCoordinator() const { return shazamCoordinator_; }
    const std::shared_ptr<MetadataHandling>& metadataHandler() const { return metadataHandler_; }

    // Returns a copy, so a caller may keep the station across a change. The accessors that return
    // a const reference show later changes instead, and need a copy if the old value matters.
    std::optional<Station> currentStation() const override { return currentStation_; }
    // Runs the station-change handling (the launch selection uses it directly).
    void setCurrentStation(std::optional<Station> station);
    PlaybackPhase playbackPhase() const override { return playbackPhase_; }
    // Stores the phase without transition effects: only the launch selection
    // of the last station does this; everything else goes through the phase
    // coordinator.
    void assignPlaybackPhase(PlaybackPhase phase) { assign(playbackPhase_, phase, "playbackPhase"); }

    std::optional<std::string> nowPlayingArtist() const override { return nowPlayingArtist_; }
    // Besides the signal, a change of artist or title schedules a metadata update and advances the
    // playback revision. Setting both therefore advances it twice, and between the two calls
    // listeners can see the new artist beside the old title.
    void setNowPlayingArtist(std::optional<std::string> v) override;
    std::optional<std::string> nowPlayingTitle() const override { return nowPlayingTitle_; }
    void setNowPlayingTitle(std::optional<std::string> v) override;
    const std::optional<std::string>& lastStreamArtist() const override { return lastStreamArtist_; }
    // The last stream texts are kept apart from the displayed song and have no mirror. Setting
    // them emits the signal but publishes nothing.
    void setLastStreamArtist(std::optional<std::string> v) override { assign(lastStreamArtist_, std::move(v), "lastStreamArtist"); }
    const std::optional<std::string>& lastStreamTitle() const override { return lastStreamTitle_; }
    void setLastStreamTitle(std::optional<std::string> v) override { assign(lastStreamTitle_, std::move(v), "lastStreamTitle"); }

    bool isShazamReady() const { return isShazamReady_; }
    // The recognition flags go through assignRecognitionFlag, so a real change also posts
    // recognitionStateDidChange on the notification center.
    void setIsShazamReady(bool v) { assignRecognitionFlag(isShazamReady_, v, "isShazamReady"); }
    bool isRecognizing() const override { return isRecognizing_; }
    void setIsRecognizing(bool v) { assignRecognitionFlag(isRecognizing_, v, "isRecognizing"); }
    bool recognitionFailed() const { return recognitionFailed_; }
    void setRecognitionFailed(bool v) { assignRecognitionFlag(recognitionFailed_, v, "recognitionFailed"); }
    bool recognitionSuccess() const override { return recognitionSuccess_; }
    void setRecognitionSuccess(bool v) { assignRecognitionFlag(recognitionSuccess_, v, "recognitionSuccess"); }
    std::optional<std::string> recognitionError() const override { return recognitionError_; }
    // The error text emits only the property signal. Listeners to the recognition notification are
    // told of it only if one of the flags changes as well.
    void setRecognitionError(std::optional<std::string> v) { assign(recognitionError_, std::move(v), "recognitionError"); }
    bool isAutoShazamActive() const { return isAutoShazamActive_; }
    void setIsAutoShazamActive(bool v) { assignRecognitionFlag(isAutoShazamActive_, v, "isAutoShazamActive"); }
    bool isManualShazamActive() const override { return isManualShazamActive_; }
    bool isRecognitionAvailable() const override;
    void setIsManualShazamActive(bool v) { assignRecognitionFlag(isManualShazamActive_, v, "isManualShazamActive"); }

    const std::optional<std::string>& albumArtworkURL() const override { return albumArtworkURL_; }
    void setAlbumArtworkURL(std::optional<std::string> v) override;
    const std::optional<std::string>& appleMusicURL() const { return appleMusicURL_; }
    // A change schedules a metadata update but neither publishes at once nor advances the
    // revision, unlike the artist and title.
    void setAppleMusicURL(std::optional<std::string> v) override;
    const std::optional<std::string>& shazamWebURL() const { return shazamWebURL_; }
    // Not part of the published song, so no metadata update follows. spotifyURL takes its presence
    // as one of the two signs that a link can be offered.
    void setShazamWebURL(std::optional<std::string> v) override { assign(shazamWebURL_, std::move(v), "shazamWebURL"); }
    const std::optional<std::string>& nowPlayingISRC() const { return nowPlayingISRC_; }
    void setNowPlayingISRC(std::optional<std::string> v) { assign(nowPlayingISRC_, std::move(v), "nowPlayingISRC"); }
    const std::optional<std::string>& streamFormat() const { return streamFormat_; }
    void setStreamFormat(std::optional<std::string> v) { assign(streamFormat_, std::move(v), "streamFormat"); }
    // Empty means the bitrate is not known, which differs from a stored 0: going from empty to 0
    // counts as a change and is announced.
    const std::optional<std::int64_t>& streamBitrate() const { return streamBitrate_; }
    void setStreamBitrate(std::optional<std::int64_t> v) { assign(streamBitrate_, v, "streamBitrate"); }
    rt::WallTime stationPlayStart() const override { return stationPlayStart_; }

    SleepTimerCoordinator& sleepTimer() { return sleepTimer_; }
    bool sleepActive() const { return sleepActive_; }

    std::shared_ptr<AudioPlayerServiceProtocol> audio() const override { return audio_; }
    const std::shared_ptr<MusicLookupServiceProtocol>& musicLookup() const { return musicLookup_; }
    KeyValueStore& settings() const override { return settings_; }
    const std::shared_ptr<SongHistoryRecording>& historyRecorder() const override { return historyRecorder_; }
    // This accessor and the coordinator accessors below dereference without a check, so they need
    // the coordinators to exist already. The references stay valid no longer than the player.
    PlaybackSourceCoordinator& playbackSource() { return *playbackSource_; }
    AudiblePlaybackSyncCoordinator& audiblePlaybackSync() { return *audiblePlaybackSync_; }
    PlaybackStartWatchdogCoordinator& playbackStartWatchdog() { return *playbackStartWatchdog_; }
    ShazamReadinessCoordinator& shazamReadiness() { return *shazamReadiness_; }
    PlaybackPhaseCoordinator& playbackPhaseCoordinator() { return *playbackPhaseCoordinator_; }
    ShazamDisplayRevertCoordinator& shazamDisplayRevert() { return *shazamDisplayRevert_; }
    NowPlayingUpdateDispatcher& nowPlayingUpdates() { return *nowPlayingUpdates_; }
    PlayerLifecycleObserverCoordinator& lifecycleObserverCoordinator() { return *lifecycleObserverCoordinator_; }
    // Null when no list was attached or the attached one is gone, so callers have to test the
    // result. The returned pointer keeps the list alive while they use it.
    std::shared_ptr<FavoritesListProviding> favorites() const { return favorites_.lock(); }

    // The stream fallback's record: the station whose streams are being
    // walked and the URLs that failed.
    const std::optional<Uuid>& streamFallbackStationID() const { return streamFallbackStationID_; }
    void setStreamFallbackStationID(std::optional<Uuid> v) { assign(streamFallbackStationID_, v, "streamFallbackStationID"); }
    const std::set<std::string>& streamFallbackTriedURLs() const { return streamFallbackTriedURLs_; }
    // Replaces the whole set. An equal set is silent here, whereas resetStreamFallbackState
    // announces its clearing in any case.
    void setStreamFallbackTriedURLs(std::set<std::string> v) {
        assign(streamFallbackTriedURLs_, std::move(v), "streamFallbackTriedURLs");
    }
    bool isApplyingStreamFallback() const { return isApplyingStreamFallback_; }
    void setIsApplyingStreamFallback(bool v) { assign(isApplyingStreamFallback_, v, "isApplyingStreamFallback"); }

    // --- Publishing and the per-song fields ---
    void stop() override;
    void resetTrackMetadata();
    // Sends artist, title, station and artwork together from the current fields, without checking
    // for a change. Must run on the main queue.
    void publishNowPlaying() override;
    void publishPlaybackState();
    // Advances on every published state, never backwards, never below the wall
    // clock in milliseconds, so a receiver can order states across restarts.
    std::int64_t playbackRevision() const { return playbackRevision_; }
    // The artwork and music addresses may be empty; the player's current ones are used then. The
    // song is dropped if history is switched off, the station is excluded, or the recorder is
    // missing, has no model context or refuses it.
    void recordCurrentSongToHistory(const std::string& artist, const std::string& title, const Station& station,
                                    const std::optional<std::string>& artworkURL,
                                    const std::optional<std::string>& appleMusicURL) override;
    // Clears the song and shows the station instead: the engine gets the station's name and, where
    // usable, its favicon. Without a station only the clearing and publishing happen.
    void resetNowPlayingToStation();
    void cancelShazamDisplayRevert() override;
    void resetStreamFallbackState();
    void restartAutoRecognitionIfIdle();
    // Readiness again, and the automatic loop started afresh (or stopped): on
    // each phase change that turns playback on or off or enters or leaves a
    // wait, and after a network change.
    void refreshShazamReadiness();
    std::optional<std::string> spotifyURL() const;
    // Marked for automatic recognition, playing, and recognition is available.
    bool currentStationUsesAutoShazam() const;

    // --- Playback operations ---
    void play(const Station& station, bool force) override;
    void playWithContext(const Station& station, ActiveContext context, CurrentStationSelectionBehavior behavior,
                         bool force) override;
    void resumePlayback() override;
    void togglePlayback() override;
    // Next and previous share one walk and differ only in the direction flag: true is forward,
    // false is back.
    std::optional<Station> playNext(bool force) override { return step(force, true); }
    std::optional<Station> playPrevious(bool force) override { return step(force, false); }
    std::optional<Station> step(bool force, bool forward);
    void switchStream(const FavoriteStationStream& stream);
    void handleFavoritesChanged(const std::vector<Station>& favorites);
    void syncPlaybackState();
    // The engine gave up on its stream (or the start watchdog heard nothing):
    // handed to the stream fallback.
    void handleRecoveryFailed();
    void setActiveContext(ActiveContext context) override { playbackSource_->setActiveContext(context); }
    void startRecognition(RecognitionRequestSource source) override { shazamCoordinator_->startRecognition(source); }

    // --- Wiring ---
    void bindAudioCallbacks();
    void attachHistoryContext(std::any context);
    void attachFavorites(const std::shared_ptr<FavoritesListProviding>& favorites);
    void addNowPlayingObserver(const std::shared_ptr<NowPlayingObserver>& observer);
    void switchAudioEngine(std::shared_ptr<AudioPlayerServiceProtocol> engine);

private:
    // Private so that create is the only entrance and a shared_ptr always owns the player.
    PlayerViewModel(std::shared_ptr<AudioPlayerServiceProtocol> audio,
                    std::shared_ptr<MusicLookupServiceProtocol> musicLookup, KeyValueStore& settings,
                    PlayerDependencies dependencies);
    // A step apart from the constructor, because weak_from_this is still empty while the object is
    // being built, and callbacks capturing it then would never reach the player.
    void wire();

    // T is deduced from both the field and the value, so the two types must match exactly; a bare
    // nullopt does not compile here, while a setter's optional parameter does.
    template <class T>
    bool assign(T& field, T value, std::string_view name) {
        // An equal value ends here without a signal. Setting a title from empty to "A" emits once;
        // setting "A" again returns false, and the caller skips its follow-up work.
        if (field == value) return false;
        field = std::move(value);
        // Emitted after the store, so a listener that reads the property sees the new value. A
        // listener may also set it again, which is why callers continue from the field rather than
        // from what they passed in.
        changed.emit(name);
        return true;
    }
    void assignRecognitionFlag(bool& field, bool value, std::string_view name);
    void stationChanged(const std::optional<Station>& old);
    // The way to change the phase during playback. Writing the field directly would skip the
    // coordinator's transition handling.
    void setPhase(PlaybackPhase phase) { playbackPhaseCoordinator_->setPhase(phase); }
    void startEngine(const Station& station, bool force);
    void noteLocalPlaybackStarted(const Station& station);
    void recordRecentStation(const Station& station);
    void enqueueDeferredStart(const Station& station);
    void writeWasPlaying(bool value);

    // Fields in declaration order of the design.
    bool isPlayerPresented_ = false;
    Rect miniPlayerScreenFrame_{};
    // A second copy of the station and song for its own readers. The setters refresh it even when
    // the value did not change.
    CurrentStationInfo stationInfo_{};
    std::shared_ptr<ShazamCoordinating> shazamCoordinator_;
    std::shared_ptr<MetadataHandling> metadataHandler_;
    std::optional<Station> currentStation_;
    PlaybackPhase playbackPhase_ = PlaybackPhase::stopped;
    std::optional<std::string> nowPlayingArtist_, nowPlayingTitle_, lastStreamArtist_, lastStreamTitle_;
    bool isShazamReady_ = false, isRecognizing_ = false, recognitionFailed_ = false, recognitionSuccess_ = false;
    std::optional<std::string> recognitionError_;
    bool isAutoShazamActive_ = false, isManualShazamActive_ = false;
    std::optional<std::string> albumArtworkURL_, appleMusicURL_, shazamWebURL_, nowPlayingISRC_, streamFormat_;
    std::optional<std::int64_t> streamBitrate_;
    // Starts at 0, so the first published state jumps straight to the wall clock in milliseconds.
    std::int64_t playbackRevision_ = 0;
    rt::WallTime stationPlayStart_;
    SleepTimerCoordinator sleepTimer_;
    bool sleepActive_ = false;
    std::shared_ptr<AudioPlayerServiceProtocol> audio_;
    std::shared_ptr<MusicLookupServiceProtocol> musicLookup_;
    // Not owned. Station changes, stopping and history recording all use it, so it must outlive
    // the player.
    KeyValueStore& settings_;
    std::shared_ptr<SongHistoryRecording> historyRecorder_;
    std::unique_ptr<PlaybackSourceCoordinator> playbackSource_;
    std::shared_ptr<AudiblePlaybackSyncCoordinator> audiblePlaybackSync_;
    std::shared_ptr<PlaybackStartWatchdogCoordinator> playbackStartWatchdog_;
    std::shared_ptr<ShazamReadinessCoordinator> shazamReadiness_;
    std::shared_ptr<PlaybackPhaseCoordinator> playbackPhaseCoordinator_;
    std::shared_ptr<ShazamDisplayRevertCoordinator> shazamDisplayRevert_;
    std::optional<Uuid> streamFallbackStationID_;
    // A set, so an address that fails twice is kept once.
    std::set<std::string> streamFallbackTriedURLs_;
    bool isApplyingStreamFallback_ = false;
    std::unique_ptr<NowPlayingUpdateDispatcher> nowPlayingUpdates_;
    std::shared_ptr<PlayerLifecycleObserverCoordinator> lifecycleObserverCoordinator_;
    // Weak, so the player does not keep the list alive or form an ownership cycle with it.
    std::weak_ptr<FavoritesListProviding> favorites_;

    // Members are initialised in declaration order whatever an initialiser list says. The fields
    // above are built before this one and cannot be initialised from it; the two references below
    // can.
    PlayerDependencies deps_;
    RecentStationsStore& recentStations_;
    rt::NotificationCenter& center_;
};

// A date long before any real one: the play start of a player that has not played.
rt::WallTime distantPast();
// The main queue's wall clock in milliseconds since 1970.
std::int64_t wallMilliseconds();

}  // namespace tavelo
