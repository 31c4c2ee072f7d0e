/*
 * Keeps the player's station, song and recognition state in step with its mirrors and listeners. A
 * setter stores through assign, copies the station and song fields into stationInfo_, and on a
 * real change schedules or publishes updates. A new station identifier also ends the recognition
 * and metadata work of the old one. Stopping silences the engine at once but clears the song on a
 * later main-queue turn, and history entries are likewise inserted on a later turn.
 */
#include "Tavelo/playback/PlayerViewModel.h"

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/runtime/MainQueue.h"

#include <algorithm>
#include <chrono>

namespace tavelo {

// The cast goes from whole seconds to the clock's own unit. A 64-bit nanosecond count reaches only
// about 292 years either side of 1970, which rules out a much earlier date.
rt::WallTime distantPast() {
    // 1 January 1801: far enough back, and inside the clock's range.
    return rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(std::chrono::seconds(-5333068800LL)));
}

std::int64_t wallMilliseconds() {
    const auto since1970 = rt::mainQueue().clock().wallNow().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since1970).count();
}

// The property signal fires first and the notification second, both after the field holds its new
// value. Setting the same value again sends neither.
void PlayerViewModel::assignRecognitionFlag(bool& field, bool value, std::string_view name) {
    if (assign(field, value, name)) center_.post(notification::recognitionStateDidChange);
}

void PlayerViewModel::setCurrentStation(std::optional<Station> station) {
    rt::assertOnMainQueue();
    // Copied before assign overwrites the field, because the change handling compares the old
    // identifier with the new one.
    std::optional<Station> old = currentStation_;
    assign(currentStation_, std::move(station), "currentStation");
    stationChanged(old);
}

void PlayerViewModel::stationChanged(const std::optional<Station>& old) {
    // Runs before the identifier check, so edits such as a new name reach the mirror too.
    stationInfo_.setStation(currentStation_);
    // Two missing stations also compare equal, so clearing an already empty player goes no further
    // than the mirror.
    const std::optional<Uuid> oldID = old ? std::optional<Uuid>(old->id) : std::nullopt;
    const std::optional<Uuid> newID = currentStation_ ? std::optional<Uuid>(currentStation_->id) : std::nullopt;
    // An edit that keeps the identifier only updates the value and the mirror.
    if (oldID == newID) return;
    // Clearing the station leaves the last stored identifier in the settings.
    if (currentStation_) settings_.set(settingsKey::currentStationID, foundation::Value(currentStation_->id.uuidString()));
    setShazamWebURL(std::nullopt);
    if (isRecognizing_) shazamCoordinator_->cancelRecognition();
    shazamCoordinator_->stopManualShazamTracking(false, false);
    metadataHandler_->clearDeferredStreamMetadata();
    // The automatic loop is stopped here and started again below only if playback is active, after
    // the change has been announced, so it starts for the new station.
    shazamCoordinator_->stopAutoShazam();
    center_.post(notification::currentStationDidChange);
    publishPlaybackState();
    if (isActive(playbackPhase_)) shazamCoordinator_->startAutoShazamIfNeeded();
}

void PlayerViewModel::setNowPlayingArtist(std::optional<std::string> v) {
    const bool differs = assign(nowPlayingArtist_, std::move(v), "nowPlayingArtist");
    // The mirror is written from the field, not from the argument, which has been moved away by
    // now. The same holds for the title and artwork setters.
    stationInfo_.setArtist(nowPlayingArtist_);
    if (!differs) return;
    nowPlayingUpdates_->scheduleMetadataChanged();
    publishPlaybackState();
}

void PlayerViewModel::setNowPlayingTitle(std::optional<std::string> v) {
    const bool differs = assign(nowPlayingTitle_, std::move(v), "nowPlayingTitle");
    stationInfo_.setTitle(nowPlayingTitle_);
    if (!differs) return;
    nowPlayingUpdates_->scheduleMetadataChanged();
    publishPlaybackState();
}

void PlayerViewModel::setAlbumArtworkURL(std::optional<std::string> v) {
    const bool differs = assign(albumArtworkURL_, std::move(v), "albumArtworkURL");
    stationInfo_.setAlbumArtworkURL(albumArtworkURL_);
    if (!differs) return;
    nowPlayingUpdates_->scheduleMetadataChanged();
    // Artwork goes out with the now-playing values only. The Handoff activity carries no artwork,
    // so the playback revision does not advance here.
    publishNowPlaying();
}

void PlayerViewModel::setAppleMusicURL(std::optional<std::string> v) {
    if (assign(appleMusicURL_, std::move(v), "appleMusicURL")) nowPlayingUpdates_->scheduleMetadataChanged();
}

void PlayerViewModel::publishNowPlaying() {
    rt::assertOnMainQueue();
    nowPlayingUpdates_->publish(nowPlayingArtist_, nowPlayingTitle_, currentStation_, albumArtworkURL_);
}

void PlayerViewModel::publishPlaybackState() {
    // Normally this is the wall clock, but never less than one step ahead. With revision 1000 and
    // the clock at 1005 it becomes 1005; a second call in the same millisecond gives 1006; if the
    // clock is then set back to 900 it gives 1007. It advances even when no Handoff publisher is
    // present.
    playbackRevision_ = std::max(playbackRevision_ + 1, wallMilliseconds());
    if (deps_.handoff) {
        deps_.handoff->updateActivity(currentStation_, isActive(playbackPhase_), nowPlayingArtist_, nowPlayingTitle_);
    }
}

void PlayerViewModel::recordCurrentSongToHistory(const std::string& artist, const std::string& title,
                                                 const Station& station, const std::optional<std::string>& artworkURL,
                                                 const std::optional<std::string>& appleMusicURL) {
    // The fallbacks are read now, since the insertion runs on a later turn when the player's
    // fields may belong to another song.
    const auto artwork = artworkURL ? artworkURL : albumArtworkURL_;
    const auto music = appleMusicURL ? appleMusicURL : appleMusicURL_;
    if (!settings_.boolValue(settingsKey::songHistoryEnabled)) return;
    if (station.excludeFromHistory.value_or(false)) return;
    auto recorder = historyRecorder_;
    if (!recorder || !recorder->hasModelContext()) return;
    if (!recorder->shouldRecord(artist, title, station.name)) return;
    // Asked last, so a song refused by the settings, the station or the recorder's other checks is
    // never passed to markSongIfNew.
    if (!recorder->markSongIfNew(station.id, artist, title)) return;
    SongHistoryInsertion entry{stationPlayStart_, station.id, station.name, artist, title, artwork, music, false,
                               std::nullopt};
    // The queued insertion does not keep the recorder alive; if it is gone by then, the entry is
    // dropped.
    std::weak_ptr<SongHistoryRecording> weak = recorder;
    rt::mainQueue().post([weak, entry = std::move(entry)]() mutable {
        if (auto r = weak.lock()) r->insertEntry(std::move(entry));
    });
}

void PlayerViewModel::resetNowPlayingToStation() {
    setNowPlayingArtist(std::nullopt);
    setNowPlayingTitle(std::nullopt);
    setAlbumArtworkURL(std::nullopt);
    setAppleMusicURL(std::nullopt);
    setShazamWebURL(std::nullopt);
    setNowPlayingISRC(std::nullopt);
    // Publishes even when the setters found nothing to change, so observers still get the cleared
    // song with the station.
    publishNowPlaying();
    if (!currentStation_) return;
    audio_->updateNowPlaying(std::nullopt, std::nullopt, currentStation_->name);
    // Only an http(s) favicon counts as a logo address.
    if (auto favicon = trimmedNonEmpty(currentStation_->favicon)) {
        // A search from position 0 is a prefix test. It is case-sensitive, so a scheme in capitals
        // is passed over.
        if (favicon->rfind("http://", 0) == 0 || favicon->rfind("https://", 0) == 0) audio_->updateArtwork(*favicon);
    }
}

void PlayerViewModel::cancelShazamDisplayRevert() { shazamDisplayRevert_->cancel(); }

void PlayerViewModel::stop() {
    rt::assertOnMainQueue();
    // A player that is already inactive keeps its song, its sleep timer and its stored flag
    // untouched.
    if (!isActive(playbackPhase_)) return;
    resetStreamFallbackState();
    audio_->stop();
    setPhase(PlaybackPhase::stopped);
    writeWasPlaying(false);
    sleepTimer_.cancel();
    // The song stays visible until this turn ends.
    rt::mainQueue().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->resetTrackMetadata();
    });
}

// Goes further than resetNowPlayingToStation: the last stream texts, format and bitrate are
// cleared too, and pending metadata and display work is cancelled. It leaves the engine's own
// display alone.
void PlayerViewModel::resetTrackMetadata() {
    shazamCoordinator_->stopManualShazamTracking(false, false);
    metadataHandler_->clearDeferredStreamMetadata();
    setNowPlayingArtist(std::nullopt);
    setNowPlayingTitle(std::nullopt);
    setLastStreamArtist(std::nullopt);
    setLastStreamTitle(std::nullopt);
    setAlbumArtworkURL(std::nullopt);
    setAppleMusicURL(std::nullopt);
    setShazamWebURL(std::nullopt);
    setNowPlayingISRC(std::nullopt);
    setStreamFormat(std::nullopt);
    setStreamBitrate(std::nullopt);
    metadataHandler_->cancelPendingWork();
    shazamDisplayRevert_->cancel();
    publishNowPlaying();
}

void PlayerViewModel::resetStreamFallbackState() {
    setStreamFallbackStationID(std::nullopt);
    // Cleared and announced without a comparison, so listeners hear of it even when the set was
    // already empty.
    streamFallbackTriedURLs_.clear();
    changed.emit("streamFallbackTriedURLs");
}

// Only ever starts the loop. Unlike refreshShazamReadiness it never stops one, and it stands back
// while manual tracking or the automatic loop is running.
void PlayerViewModel::restartAutoRecognitionIfIdle() {
    const bool eligible = !shazamCoordinator_->isManualTrackingRunning() && currentStation_ &&
                          currentStation_->autoShazam.value_or(false) && isActive(playbackPhase_);
    if (eligible && !shazamCoordinator_->isAutoLoopRunning()) shazamCoordinator_->startAutoShazamIfNeeded();
}

void PlayerViewModel::refreshShazamReadiness() {
    // Refreshed before the loop is started or stopped, so that decision follows the new readiness.
    shazamReadiness_->refresh();
    if (isActive(playbackPhase_) && currentStation_ && currentStation_->autoShazam.value_or(false)) {
        shazamCoordinator_->startAutoShazamIfNeeded();
    } else {
        shazamCoordinator_->stopAutoShazam();
    }
}

std::optional<std::string> PlayerViewModel::spotifyURL() const {
    // A song known only from stream text gives no link: an Apple Music or Shazam address must be
    // set first, and the search function must have been supplied.
    if (!appleMusicURL_ && !shazamWebURL_) return std::nullopt;
    if (!deps_.spotifySearchURL) return std::nullopt;
    return deps_.spotifySearchURL(nowPlayingISRC_, nowPlayingArtist_, nowPlayingTitle_);
}

bool PlayerViewModel::currentStationUsesAutoShazam() const {
    return currentStation_ && currentStation_->autoShazam.value_or(false) && isActive(playbackPhase_) &&
           shazamCoordinator_->isRecognitionAvailable();
}

bool PlayerViewModel::isRecognitionAvailable() const { return shazamCoordinator_->isRecognitionAvailable(); }

void PlayerViewModel::writeWasPlaying(bool value) {
    settings_.set(settingsKey::wasPlayingOnQuit, foundation::Value(value));
}

}  // namespace tavelo
