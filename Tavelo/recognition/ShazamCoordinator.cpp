/*
 * Runs recognition as three cooperating coroutines: a one-shot request, an automatic loop bound to
 * one station, and a loop that keeps checking a match the user asked for. They share the player,
 * the provider and the task handles, and each rechecks cancellation and the current station after
 * an answer, since both can change during the wait. A user's match starts manual tracking, whose
 * valid task handle makes the automatic loop ineligible. Ending the tracking empties that handle
 * and can then start the automatic loop again.
 */
#include "Tavelo/recognition/ShazamCoordinator.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/SameSong.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include "Platform/runtime/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tavelo {

namespace {

using namespace std::chrono_literals;

// The cast truncates toward zero to the clock's own tick.
rt::Duration seconds(double s) { return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s)); }

rt::Duration continuousNow() { return rt::mainQueue().clock().continuousNow(); }

// The 3 s flags: never stored, never cancelled, holding the player weakly.
rt::Task clearSuccessLater(std::weak_ptr<PlayerViewModel> weak) {
    co_await rt::sleepContinuous(3s);
    if (auto player = weak.lock()) player->setRecognitionSuccess(false);
}

rt::Task clearFailureLater(std::weak_ptr<PlayerViewModel> weak) {
    co_await rt::sleepContinuous(3s);
    auto player = weak.lock();
    if (!player) co_return;
    player->setRecognitionFailed(false);
    if (player->recognitionError()) player->setRecognitionError(std::nullopt);
}

std::string describe(const char* what, RecognitionRequestSource source, const Station& station) {
    return std::string("Recognition ") + what + " source=" + rawValue(source) + " station=" + station.name;
}

}  // namespace

// Silence alone does not end tracking: while playback is requested and both a provider and a URL
// exist, a silent engine gives waitForPlayback. A lost match, another station or the lack of any
// of those three conditions gives stop.
ShazamManualTrackingAction ShazamManualTrackingContext::nextAction() const {
    if (!trackedMatch) return ShazamManualTrackingAction::stop;
    if (!currentStationID || *currentStationID != trackedMatch->stationID) return ShazamManualTrackingAction::stop;
    if (isPlaybackRequested && hasRecognitionProvider && hasStreamURL) {
        return isAudiblyPlaying ? ShazamManualTrackingAction::recognize : ShazamManualTrackingAction::waitForPlayback;
    }
    return ShazamManualTrackingAction::stop;
}

// The first miss waits 10 s and each further one multiplies that by 1.5: 15 s after two, 22.5 s
// after three, 33.75 s after four. Five would give about 50.6 s, so the cap of 45 s applies from
// there on.
double autoShazamMissWait(int consecutiveMisses) {
    const int e = consecutiveMisses < 2 ? 0 : consecutiveMisses - 1;
    return std::min(10.0 * std::pow(1.5, e), 45.0);
}

// The wait is 210 minus the offset, held between 30 and 45 s. An offset of 170 waits 40 s, one of
// 100 waits 45 s and one of 200 waits 30 s.
double autoShazamMatchWait(std::optional<double> matchOffset) {
    if (!matchOffset) return 45.0;
    return std::min(std::max(210.0 - *matchOffset, 30.0), 45.0);
}

std::shared_ptr<ShazamCoordinator> ShazamCoordinator::create() {
    // The constructor is private, which rules out make_shared. Shared ownership is required
    // because requests use shared_from_this and the loops use weak_from_this.
    return std::shared_ptr<ShazamCoordinator>(new ShazamCoordinator());
}

// isEligible() reads only the first four fields set here. Engine playback and the network fields
// are left to the automatic loop, which waits on them instead of ending. A station with no
// autoShazam value counts as switched off.
AutoShazamEligibility ShazamCoordinator::isAutoShazamEligible(const PlayerViewModel& player) const {
    AutoShazamEligibility e;
    e.manualTrackingActive = manualShazamTask_.isValid();
    const auto station = player.currentStation();
    e.hasCurrentStation = station.has_value();
    e.stationUsesAutoShazam = station && station->autoShazam.value_or(false);
    e.isPlaybackActive = isActive(player.playbackPhase());
    const auto audio = player.audio();
    e.isEnginePlaying = audio && audio->isPlaying();
    e.wifiOnly = player.settings().boolValue(settingsKey::autoShazamWifiOnly);
    e.isOnCellularNetwork = audio && audio->isOnCellularNetwork();
    return e;
}

bool ShazamCoordinator::isRecognitionAvailable() const {
    return recognitionProvider_ && (!providerInstalled_ || providerInstalled_());
}

// --- One-shot requests ---

void ShazamCoordinator::startRecognition(RecognitionRequestSource source) {
    // All preconditions are tested before any state changes, so a refused request leaves the
    // player and the running loops as they were.
    const auto player = player_.lock();
    if (!player) return;
    const auto audio = player->audio();
    if (!audio || !audio->isPlaying()) return;
    const auto station = player->currentStation();
    if (!station) return;
    const auto url = usableStreamURL(*station);
    if (!url) return;

    // During tracking a user request works as an off switch: it ends the tracking, restores the
    // stream's titles and asks the provider nothing.
    if (isUserRequest(source) && manualShazamTask_.isValid()) {
        stopManualShazamTracking(true, true);
        return;
    }
    // The automatic loop gives way to the request, and this value travels with it so that the
    // handlers know to start the loop again. A loop that is waiting for playback or Wi-Fi shows as
    // inactive and is not cancelled here.
    const bool wasAutoShazamActive = station->autoShazam.value_or(false) && player->isAutoShazamActive();
    if (wasAutoShazamActive) {
        autoShazamTask_.cancel();
        player->setIsAutoShazamActive(false);
    }
    // Both arguments are false because the titles stay on show until the answer comes, and
    // restarting the automatic loop is left to the handlers.
    if (isUserRequest(source)) stopManualShazamTracking(false, false);
    player->setIsRecognizing(true);
    player->setRecognitionFailed(false);
    shortcutsLogger().info(std::string("Recognition started source=") + rawValue(source) + " station=" + station->name +
                           " id=" + station->id.uuidString() + " engine=" + engineTypeName(*audio));
    // The increasing number lets playerForAnswer tell the newest request from an older one still
    // waiting.
    Request request{source, *station, *url, wasAutoShazamActive, ++recognitionTaskNumber_};
    // The request holds the coordinator strongly until it has been answered, unlike the loops,
    // which receive a weak pointer.
    recognitionTask_ = runRequest(shared_from_this(), std::move(request));
}

rt::Task ShazamCoordinator::runRequest(std::shared_ptr<ShazamCoordinator> self, Request request) {
    // The copy lives in the coroutine frame, so replacing the provider during the wait does not
    // destroy the function being run.
    const RecognitionProvider provider = self->recognitionProvider_;
    if (!self->isRecognitionAvailable()) {
        self->handleProviderUnavailable(request);
        co_return;
    }
    auto pending = provider(request.streamURL, request.source);
    RecognitionAnswer answer = co_await std::move(pending);
    // Whoever cancelled has already settled the player's state, so a cancelled request must not
    // write to it.
    if (rt::Task::isCurrentCancelled()) co_return;
    // An error takes precedence over a result. With neither, the result handler reports a
    // no-match.
    if (answer.error) {
        self->handleRecognitionFailure(request, *answer.error);
    } else {
        self->handleRecognitionResult(request, answer.result);
    }
}

std::shared_ptr<PlayerViewModel> ShazamCoordinator::playerForAnswer(const Request& request) {
    auto player = player_.lock();
    if (!player) return nullptr;
    const auto current = player->currentStation();
    // Only the newest request may lower the flag after a station change. If request 4 starts while
    // 3 is waiting, the answer to 3 is dropped and the flag stays up for 4.
    if (!current || current->id != request.station.id) {
        // Nothing else would end a request whose station went away while tracking ran.
        if (request.number == recognitionTaskNumber_ && recognitionTask_.isValid()) player->setIsRecognizing(false);
        return nullptr;
    }
    player->setIsRecognizing(false);
    return player;
}

void ShazamCoordinator::handleRecognitionResult(const Request& request, const std::optional<RecognitionResult>& result) {
    const auto player = playerForAnswer(request);
    if (!player) return;
    const auto audio = player->audio();
    // An answer that arrives after playback stopped is dropped with a log line only: no titles
    // change and no failure is flagged.
    if (!audio->isPlaying()) {
        shortcutsLogger().info(describe("ended while playback was unavailable", request.source, request.station));
        if (request.wasAutoShazamActive) startAutoShazamIfNeeded();
        return;
    }
    if (!result) {
        shortcutsLogger().info(describe("no match", request.source, request.station));
        player->setRecognitionError("No match found");
        flagRecognitionFailed();
    } else {
        shortcutsLogger().info(describe("matched", request.source, request.station) + " artist=" + result->artist +
                               " title=" + result->title);
        // Has to run before the setters below, while the now-playing fields still hold their
        // values from before the match.
        if (isUserRequest(request.source)) player->metadataHandler()->snapshotNowPlayingForOverlay();
        player->setNowPlayingArtist(result->artist);
        player->setNowPlayingTitle(result->title);
        player->setAlbumArtworkURL(result->artworkURL);
        player->setAppleMusicURL(result->appleMusicURL);
        player->setShazamWebURL(result->webURL);
        player->setNowPlayingISRC(result->isrc);
        // Published after all the fields are set, so the titles, artwork and links go out as one
        // set.
        player->publishNowPlaying();
        if (request.source == RecognitionRequestSource::shortcut) player->shazamDisplayRevert().schedule();
        if (result->artworkURL) audio->updateArtwork(*result->artworkURL);
        if (const auto station = player->currentStation()) {
            audio->updateNowPlaying(result->artist, result->title, station->name);
            recordRecognized(*player, *station, *result);
        }
        if (isUserRequest(request.source)) startManualShazamTracking(request.station, *result);
        player->setRecognitionSuccess(true);
        clearSuccessLater(player);
    }
    // A user's match has just started tracking, so its valid task keeps the automatic loop off.
    // After a no-match or a match from another source, a loop that was interrupted comes back.
    if (request.wasAutoShazamActive && !manualShazamTask_.isValid()) startAutoShazamIfNeeded();
}

void ShazamCoordinator::handleRecognitionFailure(const Request& request, const std::string& description) {
    const auto player = playerForAnswer(request);
    if (!player) return;
    // The error is shown only while the engine plays; otherwise it is just logged. The automatic
    // loop is restarted in both cases.
    if (player->audio()->isPlaying()) {
        shortcutsLogger().error(describe("failed", request.source, request.station) + ": " + description);
        player->setRecognitionError(description);
        flagRecognitionFailed();
    } else {
        shortcutsLogger().info(describe("failed while playback was unavailable", request.source, request.station) + ": " +
                               description);
    }
    if (request.wasAutoShazamActive) startAutoShazamIfNeeded();
}

void ShazamCoordinator::handleProviderUnavailable(const Request& request) {
    // No station comparison is needed here, because the provider was never asked and there is no
    // late answer to match up.
    const auto player = player_.lock();
    if (!player) return;
    player->setIsRecognizing(false);
    player->setRecognitionError("Recognition is not available");
    shortcutsLogger().error(describe("failed", request.source, request.station) + ": provider unavailable");
    flagRecognitionFailed();
    if (request.wasAutoShazamActive) startAutoShazamIfNeeded();
}

void ShazamCoordinator::flagRecognitionFailed() {
    const auto player = player_.lock();
    if (!player) return;
    player->setRecognitionFailed(true);
    clearFailureLater(player);
}

void ShazamCoordinator::recordRecognized(PlayerViewModel& player, const Station& station, const RecognitionResult& result) {
    if (!player.settings().boolValue(settingsKey::songHistoryEnabled)) return;
    const auto recorder = player.historyRecorder();
    if (!recorder || !recorder->hasModelContext()) return;
    // Asked last because it marks the song: one heard while the history is off or has no model
    // context stays unmarked and can still be recorded later.
    if (!recorder->markSongIfNew(station.id, result.artist, result.title)) return;
    recorder->insertEntry(SongHistoryInsertion{player.stationPlayStart(), station.id, station.name, result.artist,
                                               result.title, result.artworkURL, result.appleMusicURL, true,
                                               result.webURL});
}

void ShazamCoordinator::cancelRecognition() {
    // While tracking runs, a cancel ends the tracking alone; the recognizers' cancel handler and
    // the one-shot task are not touched.
    if (manualShazamTask_.isValid()) {
        stopManualShazamTracking(true, true);
        return;
    }
    if (cancelRecognitionHandler_) cancelRecognitionHandler_();
    // Once cancelled, runRequest returns without touching the player, which is why the recognizing
    // flag is cleared here.
    recognitionTask_.cancel();
    recognitionTask_ = rt::Task();
    if (auto player = player_.lock()) player->setIsRecognizing(false);
    startAutoShazamIfNeeded();
}

// --- Loop entry and exit points ---

void ShazamCoordinator::stopManualShazamTracking(bool restoreStreamMetadata, bool restartAutoShazam) {
    manualShazamTask_.cancel();
    // Emptying the handle matters as much as the cancel: isAutoShazamEligible reads its validity,
    // and a handle left valid would make the restart below find tracking still active.
    manualShazamTask_ = rt::Task();
    manualTrackedMatch_.reset();
    const auto player = player_.lock();
    if (player) player->setIsManualShazamActive(false);
    if (restoreStreamMetadata && player) {
        // Stream titles held back during tracking are shown if there are any; otherwise the
        // display falls back to the station.
        if (!player->metadataHandler()->replayDeferredStreamMetadata()) player->resetNowPlayingToStation();
    }
    if (restartAutoShazam) startAutoShazamIfNeeded();
}

void ShazamCoordinator::stopAutoShazam() {
    // A cancelled loop skips its own cleanup, so the running flag, the player's flag and the last
    // match are all reset here.
    autoShazamTask_.cancel();
    autoShazamTask_ = rt::Task();
    isAutoLoopRunning_ = false;
    if (auto player = player_.lock()) player->setIsAutoShazamActive(false);
    lastAutoShazamMatch_.reset();
}

void ShazamCoordinator::startAutoShazamIfNeeded() {
    // The old loop is cancelled before eligibility is known, so a call also serves to end a loop
    // whose station no longer qualifies. At most one loop is left running.
    autoShazamTask_.cancel();
    isAutoLoopRunning_ = false;
    const auto player = player_.lock();
    if (!player) return;
    const auto station = player->currentStation();
    if (station && isAutoShazamEligible(*player).isEligible()) {
        player->setIsAutoShazamActive(false);
        lastAutoShazamMatch_.reset();
        // The miss count starts over, but the time of the last attempt is kept, so frequent
        // restarts cannot bring attempts closer together than autoAttemptSpacing.
        autoShazamNoMatchCount_ = 0;
        isAutoLoopRunning_ = true;
        autoShazamTask_ = autoShazamLoop(weak_from_this(), station->id);
        return;
    }
    player->setIsAutoShazamActive(false);
}

void ShazamCoordinator::startManualShazamTracking(const Station& station, const RecognitionResult& result) {
    manualShazamTask_.cancel();
    // Set before the loop starts, because the loop ends itself when it finds no tracked match.
    manualTrackedMatch_ = ShazamManualTrackedMatch{station.id, result.artist, result.title};
    if (auto player = player_.lock()) player->setIsManualShazamActive(true);
    manualShazamTask_ = manualShazamTrackingLoop(weak_from_this(), station.id);
}

// --- The automatic loop ---

void ShazamCoordinator::applyAutoResult(PlayerViewModel& player, const RecognitionResult& result) {
    // Remembered so that the loop can recognize the same song in its next answer. Unlike a
    // one-shot match, an automatic one raises no success flag and starts no tracking.
    lastAutoShazamMatch_ = std::make_pair(result.artist, result.title);
    player.setNowPlayingArtist(result.artist);
    player.setNowPlayingTitle(result.title);
    player.setAlbumArtworkURL(result.artworkURL);
    player.setAppleMusicURL(result.appleMusicURL);
    player.setShazamWebURL(result.webURL);
    player.setNowPlayingISRC(result.isrc);
    player.publishNowPlaying();
    const auto audio = player.audio();
    if (result.artworkURL) audio->updateArtwork(*result.artworkURL);
    if (const auto station = player.currentStation()) {
        audio->updateNowPlaying(result.artist, result.title, station->name);
        recordRecognized(player, *station, result);
    }
}

// Every pass reads the player, station and settings afresh. A break leads to the flag cleanup
// after the loop, while a continue repeats all the checks, which is why each wait below is
// followed by one.
rt::Task ShazamCoordinator::autoShazamLoop(std::weak_ptr<ShazamCoordinator> weak, Uuid stationID) {
    for (;;) {
        if (rt::Task::isCurrentCancelled()) break;
        const auto self = weak.lock();
        if (!self) break;
        const auto player = self->player_.lock();
        if (!player) break;
        const auto station = player->currentStation();
        if (!station || station->id != stationID) break;
        const auto eligibility = self->isAutoShazamEligible(*player);
        if (!eligibility.isEligible()) break;
        // Playback is requested but the engine is silent, for instance while it connects, so the
        // loop polls twice a second instead of ending.
        if (!eligibility.isEnginePlaying) {
            player->setIsAutoShazamActive(false);
            co_await rt::sleepContinuous(500ms);
            continue;
        }
        // A cellular connection only pauses the loop. It looks again every 2 s and resumes by
        // itself once the network or the setting changes.
        if (eligibility.wifiOnly && eligibility.isOnCellularNetwork) {
            player->setIsAutoShazamActive(false);
            co_await rt::sleepContinuous(2s);
            continue;
        }
        // Having no provider at all ends the loop, whereas a provider that cannot name anything
        // yet is polled below.
        if (!self->recognitionProvider_) break;
        // Nothing can be named yet: the station shows its stream's titles (the
        // metadata intake asks the same), and each spacing looks for a catalog again.
        if (!self->isRecognitionAvailable()) {
            if (!self->unavailableLogged_) {
                shortcutsLogger().info("Automatic recognition is not available (no song catalog); station=" +
                                       station->name + " shows its stream's titles");
                self->unavailableLogged_ = true;
            }
            player->setIsAutoShazamActive(false);
            co_await rt::sleepContinuous(seconds(autoAttemptSpacing));
            continue;
        }
        if (self->unavailableLogged_) {
            // A catalog came: recognition owns the titles again, and the stream's last one would stay for good.
            self->unavailableLogged_ = false;
            player->resetNowPlayingToStation();
        }
        player->setIsAutoShazamActive(true);
        const auto url = usableStreamURL(*station);
        if (!url) break;
        const rt::Duration now = continuousNow();
        if (self->lastAutoRecognitionAttempt_) {
            const double since = std::chrono::duration<double>(now - *self->lastAutoRecognitionAttempt_).count();
            // If the last attempt began 4 s ago, 6 s remain. After that sleep the pass starts
            // over, since the station or the network may have changed meanwhile.
            const double remaining = std::clamp(autoAttemptSpacing - since, 0.0, autoAttemptSpacing);
            if (remaining > 0) {
                co_await rt::sleepContinuous(seconds(remaining));
                continue;
            }
        }
        // The time is taken before the request, so the spacing runs from the start of one attempt
        // to the start of the next, however long the answer takes.
        self->lastAutoRecognitionAttempt_ = now;
        const RecognitionProvider provider = self->recognitionProvider_;
        auto pending = provider(*url, RecognitionRequestSource::automatic);
        RecognitionAnswer answer = co_await std::move(pending);

        if (rt::Task::isCurrentCancelled()) break;
        const auto current = player->currentStation();
        // An answer for another station is dropped, and the check at the top of the next pass ends
        // the loop. One that arrives in silence is dropped too and counts neither as a match nor
        // as a miss.
        if (!current || current->id != stationID) continue;
        if (!player->audio()->isPlaying()) continue;
        double wait;
        if (!answer.result) {  // a failure counts as a miss
            const int misses = ++self->autoShazamNoMatchCount_;
            // Only the first miss after a match takes the old song off the display; later misses
            // find nothing to reset and just lengthen the wait.
            if (self->lastAutoShazamMatch_) {
                self->lastAutoShazamMatch_.reset();
                player->resetNowPlayingToStation();
            }
            wait = autoShazamMissWait(misses);
        } else {
            self->autoShazamNoMatchCount_ = 0;
            const auto& last = self->lastAutoShazamMatch_;
            // `last` refers to the field itself, so the comparison has to come before
            // applyAutoResult overwrites it. A repeat of the same song is not published or
            // recorded again.
            const bool same = last && isSameSong(last->first, last->second, answer.result->artist, answer.result->title);
            if (!same) self->applyAutoResult(*player, *answer.result);
            wait = autoShazamMatchWait(answer.result->matchOffset);
        }
        // The shortest wait is 10 s, as long as the attempt spacing, so the spacing test above
        // matters mainly for restarted loops and dropped answers.
        co_await rt::sleepContinuous(seconds(wait));
    }
    // A cancelled loop leaves its flags to whoever cancelled it.
    if (rt::Task::isCurrentCancelled()) co_return;
    // Reached when the loop ends of its own accord, where nobody else would clear the flags.
    const auto self = weak.lock();
    if (!self) co_return;
    self->isAutoLoopRunning_ = false;
    if (auto player = self->player_.lock()) player->setIsAutoShazamActive(false);
}

// --- Manual tracking ---

rt::Task ShazamCoordinator::manualShazamTrackingLoop(std::weak_ptr<ShazamCoordinator> weak, Uuid stationID) {
    // Each round pauses and then checks until the song is confirmed. The first check therefore
    // comes a full interval after the match that started the tracking.
    for (;;) {
        {  // A: pause
            if (rt::Task::isCurrentCancelled()) co_return;
            const auto self = weak.lock();
            if (!self) co_return;
            co_await rt::sleepContinuous(seconds(manualTrackingInterval));
        }
        bool confirmed = false;
        // Waiting for playback repeats only this inner loop, at the 2 s poll, so a check is made
        // soon after the sound returns without another 30 s pause.
        while (!confirmed) {  // B: check
            if (rt::Task::isCurrentCancelled()) co_return;
            const auto self = weak.lock();
            if (!self) co_return;
            auto player = self->player_.lock();
            if (!player || !self->manualTrackedMatch_) co_return;
            ShazamManualTrackingContext context;
            const auto audio = player->audio();
            context.isAudiblyPlaying = audio && audio->isPlaying();
            context.isPlaybackRequested = isActive(player->playbackPhase());
            const auto station = player->currentStation();
            if (station) context.currentStationID = station->id;
            context.trackedMatch = self->manualTrackedMatch_;
            context.hasRecognitionProvider = bool(self->recognitionProvider_);
            const auto url = station ? usableStreamURL(*station) : std::nullopt;
            context.hasStreamURL = url.has_value();
            const auto action = context.nextAction();
            if (action == ShazamManualTrackingAction::stop) {
                // This cancels the very task that is running, so the loop has to return right
                // after it.
                self->stopManualShazamTracking(true, true);
                co_return;
            }
            if (action == ShazamManualTrackingAction::waitForPlayback) {
                co_await rt::sleepContinuous(seconds(manualReconnectPollInterval));
                continue;
            }
            const RecognitionProvider provider = self->recognitionProvider_;
            // The URL is certain to exist here, because nextAction() gives recognize only when
            // hasStreamURL is true.
            auto pending = provider(*url, RecognitionRequestSource::manual);
            RecognitionAnswer answer = co_await std::move(pending);

            // C: evaluate
            if (rt::Task::isCurrentCancelled()) co_return;
            // Fetched again because the coordinator may have been given another player during the
            // wait.
            player = self->player_.lock();
            if (!player) co_return;
            const auto current = player->currentStation();
            if (!current || current->id != stationID) {
                // Nothing is restored or restarted, since the titles on show now belong to a
                // different station.
                self->stopManualShazamTracking(false, false);
                co_return;
            }
            if (!isActive(player->playbackPhase())) {
                self->stopManualShazamTracking(true, true);
                co_return;
            }
            if (!player->audio()->isPlaying()) {
                // With the engine silent the answer is ignored, even a miss, and the check is
                // repeated once playback is back.
                co_await rt::sleepContinuous(seconds(manualReconnectPollInterval));
                continue;
            }
            const auto& tracked = self->manualTrackedMatch_;
            // One answer that fails to confirm the song is enough to end tracking, be it a miss,
            // an error or another title. The comparison is with the match that started the
            // tracking, which is not updated along the way.
            if (!answer.result || !tracked ||
                !isSameSong(tracked->artist, tracked->title, answer.result->artist, answer.result->title)) {
                self->stopManualShazamTracking(true, true);
                co_return;
            }
            confirmed = true;
        }
    }
}

}  // namespace tavelo
