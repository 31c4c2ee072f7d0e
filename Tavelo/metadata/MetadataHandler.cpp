/*
 * Takes artist and title texts from the stream, decides whether they may be shown, improves them
 * through a music lookup and passes songs to the history. While manual recognition runs, texts go
 * into metadataOverlay_ and are replayed later. With the lookup setting on, intake waits a limited
 * time for an answer, shows the best texts it has, and may correct them when the lookup ends.
 * refreshLookup separately renews the artwork for what is already displayed. Both kinds of work
 * hold the handler weakly and check cancellation and ownership again after waiting.
 */
#include "Tavelo/metadata/MetadataHandler.h"

#include "Tavelo/model/SameSong.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/playback/MetadataPlayer.h"

#include "Platform/runtime/MainQueue.h"
#include "Platform/text/Graphemes.h"
#include "Platform/text/Unicode.h"

namespace tavelo {

namespace {

constexpr const char* kAppleMusicLookup = "appleMusicLookup";
constexpr const char* kAutoShazamWifiOnly = "autoShazamWifiOnly";

std::optional<std::string> bounded(const std::optional<std::string>& text) {
    if (!text || text->size() <= MetadataHandler::maxStreamTextBytes) return text;
    return std::string(text::truncatedToBytes(*text, MetadataHandler::maxStreamTextBytes));
}

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

// The first of the lookup's value and the end of the wait, and the lookup's final value.
struct MetadataHandler::LookupRace {
    // Written by runLookup before it sets either promise; empty means not finished yet or nothing
    // found.
    std::optional<MusicLookupResult> result;
    // Can be set twice: false by the timer, then true when a slow lookup ends.
    rt::Promise<bool> first;
    rt::Promise<bool> finished;
    rt::Cancellable timer;
};

MetadataHandler::MetadataHandler(std::shared_ptr<MusicLookupServiceProtocol> musicLookup, KeyValueStore& settings)
    : musicLookup_(std::move(musicLookup)), settings_(settings) {}

// One usable text is enough to make the pair count as metadata.
bool MetadataHandler::isBlankMetadata(const std::optional<std::string>& artist,
                                      const std::optional<std::string>& title) {
    return (!artist || text::isBlank(*artist)) && (!title || text::isBlank(*title));
}

bool MetadataHandler::isConfident(const std::optional<MusicLookupResult>& result) {
    // A NaN confidence fails the comparison and so is not confident.
    return result && result->displayArtist && result->displayTitle && result->confidence >= confidentThreshold;
}

bool MetadataHandler::isRepeat(const std::optional<std::string>& lastArtist,
                               const std::optional<std::string>& lastTitle, const std::optional<std::string>& artist,
                               const std::optional<std::string>& title) {
    return isSameSong(lastArtist, lastTitle, artist, title);
}

// True means that stream texts must stay off the display because recognition names the songs. It
// is asked again after each wait, as the station, the setting or the network may have changed by
// then.
bool MetadataHandler::autoShazamOwnsMetadata() const {
    const auto player = player_.lock();
    if (!player) return false;
    if (player->isManualShazamActive()) return true;
    const auto station = player->currentStation();
    if (!station) return false;
    if (!station->autoShazam.value_or(false)) return false;
    // With nothing to name songs, waiting for recognition would hide the stream's titles for good.
    if (!player->isRecognitionAvailable()) return false;
    // Without the Wi-Fi restriction the network does not matter.
    if (!settings_.boolValue(kAutoShazamWifiOnly)) return true;
    const auto audio = player->audio();
    // Under the restriction, a cellular connection hands the display back to the stream. An absent
    // audio object counts as not cellular.
    return !(audio && audio->isOnCellularNetwork());
}

std::optional<MusicLookupStationContext> MetadataHandler::lookupContext() const {
    const auto player = player_.lock();
    if (!player) return std::nullopt;
    const auto station = player->currentStation();
    if (!station) return std::nullopt;
    return MusicLookupStationContext{station->id, station->name};
}

void MetadataHandler::handleStreamMetadata(const std::optional<std::string>& rawArtist,
                                           const std::optional<std::string>& rawTitle, bool isReplay) {
    const auto player = player_.lock();
    if (!player) return;
    const auto artist = bounded(rawArtist);
    const auto title = bounded(rawTitle);
    // Comes before the blank check, so a blank text is deferred as well and replaces an older one.
    if (player->isManualShazamActive()) {
        deferStreamMetadata(artist, title);
        return;
    }
    // A replay skips the ownership and repeat checks: the overlay may hold the very texts last
    // taken from the stream, and isRepeat would drop them instead of restoring the display.
    if (isReplay) {
        if (isBlankMetadata(artist, title)) {
            clearNowPlayingMetadata();
            return;
        }
    } else {
        if (autoShazamOwnsMetadata()) return;
        if (isBlankMetadata(artist, title)) {
            clearNowPlayingMetadata();
            return;
        }
        if (isRepeat(player->lastStreamArtist(), player->lastStreamTitle(), artist, title)) return;
    }

    // Stored before any lookup, so the same texts arriving again while it is pending are
    // recognized as a repeat.
    player->setLastStreamArtist(artist);
    player->setLastStreamTitle(title);
    player->setShazamWebURL(std::nullopt);

    if (settings_.boolValue(kAppleMusicLookup)) {
        // An older intake must not finish later and overwrite the new song.
        if (metadataWaitTask_) metadataWaitTask_->cancel();
        metadataWaitTask_ = intake(weak_from_this(), artist, title, lookupContext());
        return;
    }

    player->setNowPlayingArtist(artist);
    player->setNowPlayingTitle(title);
    player->publishNowPlaying();
    player->cancelShazamDisplayRevert();
    if (!artist || !title) return;
    const auto station = player->currentStation();
    // A replay gets this far without an ownership check; when recognition owns the metadata, its
    // texts are shown but not recorded.
    if (!station || autoShazamOwnsMetadata()) return;
    player->recordCurrentSongToHistory(*artist, *title, *station, std::nullopt, std::nullopt);
}

// Rechecks after a wait whether the texts may still be shown. If manual recognition has begun
// meanwhile, they are deferred rather than lost. That deferral can cancel the very task that is
// asking, so a caller has to stop on null.
std::shared_ptr<MetadataPlayer> MetadataHandler::playerForStreamTexts(const std::optional<std::string>& artist,
                                                                       const std::optional<std::string>& title) {
    auto player = player_.lock();
    if (!player) return nullptr;
    if (player->isManualShazamActive()) {
        deferStreamMetadata(artist, title);
        return nullptr;
    }
    if (autoShazamOwnsMetadata()) return nullptr;
    return player;
}

// Takes its arguments by value, since the coroutine outlives the call that starts it. It keeps the
// race alive by itself, so it can end normally after intake has gone.
rt::Task MetadataHandler::runLookup(std::shared_ptr<MusicLookupServiceProtocol> service,
                                    std::optional<std::string> artist, std::optional<std::string> title,
                                    std::optional<MusicLookupStationContext> context,
                                    std::shared_ptr<LookupRace> race) {
    auto result = co_await service->lookup(artist, title, context);
    // Must precede the promises: whoever they wake reads the result at once.
    race->result = std::move(result);
    race->timer.cancel();
    race->first.set(true);
    race->finished.set(true);
}

// Works in two stages: the first shows something after at most lookupWait, the second waits for
// the final answer, corrects the display and records the song.
rt::Task MetadataHandler::intake(std::weak_ptr<MetadataHandler> weak, std::optional<std::string> artist,
                                 std::optional<std::string> title,
                                 std::optional<MusicLookupStationContext> context) {
    if (rt::Task::isCurrentCancelled()) co_return;
    auto race = std::make_shared<LookupRace>();
    {
        // The strong references end with this block, so a waiting lookup does not keep the handler
        // alive.
        const auto self = weak.lock();
        if (!self || !self->player_.lock()) co_return;
        // The lookup is a task of its own: cancelling this intake only drops its result.
        runLookup(self->musicLookup_, artist, title, context, race);
        // The race owns the timer, so a strong reference in the timer's callback would form a
        // cycle.
        std::weak_ptr<LookupRace> weakRace = race;
        race->timer = rt::mainQueue().postAfter(std::chrono::duration_cast<rt::Duration>(lookupWait), [weakRace] {
            if (auto r = weakRace.lock()) r->first.set(false);
        });
    }

    // Which side won is not needed: after a timeout race->result is simply still empty, and the
    // stream's own texts are shown.
    const bool lookupFirst = co_await race->first.future();
    (void)lookupFirst;
    if (rt::Task::isCurrentCancelled()) co_return;
    bool rawShown = false;
    {
        const auto self = weak.lock();
        const auto player = self ? self->playerForStreamTexts(artist, title) : nullptr;
        if (!player) co_return;
        const auto& early = race->result;
        if (isConfident(early)) {
            self->show(*player, *early);
        } else {
            player->setNowPlayingArtist(artist);
            player->setNowPlayingTitle(title);
            // A result too weak to replace the texts may still supply artwork and a link.
            player->setAlbumArtworkURL(early ? early->artworkURL : std::nullopt);
            player->setAppleMusicURL(early ? early->appleMusicURL : std::nullopt);
            // Remembers that a confident answer arriving late still has to replace the texts.
            rawShown = true;
        }
        player->publishNowPlaying();
        player->cancelShazamDisplayRevert();
    }

    // Already set when the lookup won the race, so this adds no further delay.
    const bool done = co_await race->finished.future();
    (void)done;
    if (rt::Task::isCurrentCancelled()) co_return;
    const auto self = weak.lock();
    const auto player = self ? self->playerForStreamTexts(artist, title) : nullptr;
    if (!player) co_return;

    const auto& final = race->result;
    // If the confident result was shown in the first stage, it is not shown again.
    if (rawShown && isConfident(final)) {
        self->show(*player, *final);
        player->publishNowPlaying();
    } else if (final && !player->albumArtworkURL() && final->artworkURL) {
        // A late, uncertain result only fills in missing artwork and leaves the texts and any
        // existing artwork alone.
        player->setAlbumArtworkURL(final->artworkURL);
        player->setAppleMusicURL(final->appleMusicURL);
        player->publishNowPlaying();
    }

    // Recording waits for the final answer, so a song is entered once, with the best data, and not
    // first raw and then corrected.
    const auto station = player->currentStation();
    if (!station || self->autoShazamOwnsMetadata()) co_return;
    if (isConfident(final)) {
        self->recordResult(*player, *final, *station);
    } else if (artist && title) {
        player->recordCurrentSongToHistory(*artist, *title, *station, final ? final->artworkURL : std::nullopt,
                                           final ? final->appleMusicURL : std::nullopt);
    }
}

// Expects a result that passed isConfident, because the display texts are copied as they are.
// Publishing is left to the caller, which does it after all fields are set.
void MetadataHandler::show(MetadataPlayer& player, const MusicLookupResult& result) {
    player.setNowPlayingArtist(result.displayArtist);
    player.setNowPlayingTitle(result.displayTitle);
    player.setAlbumArtworkURL(result.artworkURL);
    player.setAppleMusicURL(result.appleMusicURL);
}

void MetadataHandler::recordResult(MetadataPlayer& player, const MusicLookupResult& result, const Station& station) {
    if (const auto recorder = player.historyRecorder()) recorder->record(result, station);
}

// Cancels the pending intake first, or its older texts could appear over the recognition display.
// The station id is kept with the texts, as the replay asks for a snapshot of the current station.
void MetadataHandler::deferStreamMetadata(const std::optional<std::string>& artist,
                                          const std::optional<std::string>& title) {
    if (metadataWaitTask_) metadataWaitTask_->cancel();
    metadataWaitTask_.reset();
    const auto player = player_.lock();
    std::optional<Uuid> stationID;
    if (player) {
        if (auto station = player->currentStation()) stationID = station->id;
    }
    metadataOverlay_.capture(stationID, bounded(artist), bounded(title));
}

// Drops the deferred texts, so that nothing is left to replay. Outside manual recognition it
// changes nothing.
void MetadataHandler::handleMetadataRejected() {
    rt::assertOnMainQueue();
    const auto player = player_.lock();
    if (!player || !player->isManualShazamActive()) return;
    if (metadataWaitTask_) metadataWaitTask_->cancel();
    metadataWaitTask_.reset();
    metadataOverlay_.snapshot.reset();
}

// Returns true once a snapshot has been handed on, even a blank one, which clears the display.
// Without a station the snapshot is discarded.
bool MetadataHandler::replayDeferredStreamMetadata() {
    const auto player = player_.lock();
    const auto station = player ? player->currentStation() : std::nullopt;
    if (!station) {
        metadataOverlay_.snapshot.reset();
        return false;
    }
    const auto snapshot = metadataOverlay_.consumeSnapshot(station->id);
    if (!snapshot) return false;
    handleStreamMetadata(snapshot->artist, snapshot->title, true);
    return true;
}

// Captures what is displayed, which may be a lookup's corrected texts rather than those the stream
// sent.
void MetadataHandler::snapshotNowPlayingForOverlay() {
    const auto player = player_.lock();
    if (!player) return;
    std::optional<Uuid> stationID;
    if (auto station = player->currentStation()) stationID = station->id;
    metadataOverlay_.captureNowPlaying(stationID, player->nowPlayingArtist(), player->nowPlayingTitle());
}

void MetadataHandler::clearNowPlayingMetadata() {
    // Both tasks stop before the fields are cleared, and even when the player is gone; otherwise a
    // late result could fill the display again.
    if (metadataWaitTask_) metadataWaitTask_->cancel();
    metadataWaitTask_.reset();
    if (lookupTask_) lookupTask_->cancel();
    lookupTask_.reset();
    const auto player = player_.lock();
    if (!player) return;
    // Forgetting the last stream texts keeps a returning song from being compared with the one
    // just cleared.
    player->setLastStreamArtist(std::nullopt);
    player->setLastStreamTitle(std::nullopt);
    player->setNowPlayingArtist(std::nullopt);
    player->setNowPlayingTitle(std::nullopt);
    player->setAlbumArtworkURL(std::nullopt);
    player->setAppleMusicURL(std::nullopt);
    player->setShazamWebURL(std::nullopt);
    player->publishNowPlaying();
    player->cancelShazamDisplayRevert();
}

void MetadataHandler::cancelPendingWork() {
    rt::assertOnMainQueue();
    if (lookupTask_) lookupTask_->cancel();
    if (metadataWaitTask_) metadataWaitTask_->cancel();
    metadataWaitTask_.reset();
}

void MetadataHandler::refreshLookup() {
    rt::assertOnMainQueue();
    const auto player = player_.lock();
    if (!player || !player->currentStation() || autoShazamOwnsMetadata()) return;
    // Searches with the displayed texts, not with those last received from the stream.
    startLookup(player->nowPlayingArtist(), player->nowPlayingTitle());
}

void MetadataHandler::startLookup(const std::optional<std::string>& artist, const std::optional<std::string>& title) {
    const auto player = player_.lock();
    if (!player) return;
    // Only the latest request may change the artwork; refresh checks for this cancellation after
    // its wait.
    if (lookupTask_) lookupTask_->cancel();
    // With neither text there is nothing to search for, so the artwork goes and the audio object
    // is given the station again.
    if (isEmpty(artist) && isEmpty(title)) {
        player->setAlbumArtworkURL(std::nullopt);
        player->setAppleMusicURL(std::nullopt);
        if (auto station = player->currentStation()) {
            if (auto audio = player->audio()) audio->setCurrentStation(*station);
        }
        return;
    }
    if (!settings_.boolValue(kAppleMusicLookup)) {
        player->setAlbumArtworkURL(std::nullopt);
        player->setAppleMusicURL(std::nullopt);
        return;
    }
    lookupTask_ = refresh(weak_from_this(), bounded(artist), bounded(title), lookupContext());
}

// Unlike intake, it has no time limit and writes nothing to the history.
rt::Task MetadataHandler::refresh(std::weak_ptr<MetadataHandler> weak, std::optional<std::string> artist,
                                  std::optional<std::string> title,
                                  std::optional<MusicLookupStationContext> context) {
    std::shared_ptr<MusicLookupServiceProtocol> service;
    {
        const auto self = weak.lock();
        if (!self) co_return;
        // Only the service is held during the wait, not the handler.
        service = self->musicLookup_;
    }
    const auto result = co_await service->lookup(artist, title, context);
    if (rt::Task::isCurrentCancelled()) co_return;
    const auto self = weak.lock();
    const auto player = self ? self->player_.lock() : nullptr;
    if (!player) co_return;
    if (self->autoShazamOwnsMetadata()) co_return;
    // Replaced even when nothing was found, so that artwork of an earlier song does not stay; the
    // texts change only for a confident result.
    player->setAlbumArtworkURL(result ? result->artworkURL : std::nullopt);
    player->setAppleMusicURL(result ? result->appleMusicURL : std::nullopt);
    if (isConfident(result)) {
        player->setNowPlayingArtist(result->displayArtist);
        player->setNowPlayingTitle(result->displayTitle);
    }
    player->publishNowPlaying();
}

}  // namespace tavelo
