/*
 * Plays one station at a time through a media player that is thrown away and rebuilt instead of
 * restarted. play() records the station and the wish to play, then builds a player at once or
 * after a warm-up; the player's status changes come back through the main queue and either settle
 * the state or start the reconnect loop. wasPlaying_ holds what the user wants, the player's
 * status what really happens, and recovery runs where the two differ. playerGeneration_ ties each
 * callback to the player it came from. The played-segment set outlives single players, so that a
 * whole play shares one memory.
 */
#include "Tavelo/engine/system/AudioPlayerMac.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/engine/nowplaying/NowPlayingInfoService.h"
#include "Tavelo/engine/source/HLSPlaylist.h"
#include "Tavelo/engine/source/HLSStreamLoader.h"
#include "Tavelo/engine/source/StreamMetadataParser.h"
#include "Tavelo/engine/system/StreamWarmup.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/HttpDefaults.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <algorithm>
#include <cmath>
#include <chrono>

namespace tavelo {

namespace {

using namespace std::chrono_literals;


// Gives nothing for a missing station, an empty or unparsable URL, a scheme other than HTTP or a
// URL without a host. play() and the reconnect loop both ask here, so neither builds a player for
// such an address.
std::optional<std::string> playableURL(const std::optional<Station>& station) {
    if (!station) return std::nullopt;
    const std::string url = station->effectiveStreamURL();
    const auto parsed = net::ParsedURL::parse(url);
    if (url.empty() || !parsed || !parsed->isHTTP() || parsed->host.empty()) return std::nullopt;
    return url;
}

// A live list's demuxer starts this many segments back from the list's end.
constexpr std::size_t kLiveStartDistance = 3;

// The main log's lines of this engine begin with this.
const std::string kLogPrefix = "System player ";

void logInfo(const std::string& line) { shortcutsLogger().info(kLogPrefix + line); }
void logError(const std::string& line) { shortcutsLogger().error(kLogPrefix + line); }

// The factor is limited to 0..1 and then scales the stored volume, so it can lower the level but
// not raise it: factor 0.5 with a stored 0.8 gives 0.4, and factor 1.7 gives 0.8. No factor counts
// as 1.
float playerVolume(std::optional<double> factor) {
    const float v = static_cast<float>(std::clamp(factor.value_or(1.0), 0.0, 1.0));
    return v * static_cast<float>(readMacPlayerVolume());
}

}  // namespace

// Leaves http null, which makes checkPlayedList fetch through the shared session. The output is
// captured by value because makePlayer is called again for each reconnect, long after this
// function has returned.
AudioPlayerMac::Environment AudioPlayerMac::defaultEnvironment(media::AudioOutput output) {
    Environment environment;
    environment.makePlayer = [output](const media::MediaItem& item) -> std::unique_ptr<media::Player> {
        return std::make_unique<media::MediaPlayer>(item, output);
    };
    environment.nowPlaying = NowPlayingInfoService::create(ImageCache::sharedPointer());
    environment.pathMonitor = net::NetworkPathMonitor::makeSystemMonitor();
    environment.warmUp = [](Station station) { return warmUpStream(std::move(station)); };
    return environment;
}

const std::shared_ptr<AudioPlayerMac>& AudioPlayerMac::shared() {
    static const std::shared_ptr<AudioPlayerMac> engine = create(defaultEnvironment());
    return engine;
}

// Construction takes two steps because start() needs weak_from_this(), which is empty until a
// shared_ptr owns the object. The private constructor also rules out std::make_shared here.
std::shared_ptr<AudioPlayerMac> AudioPlayerMac::create(Environment environment) {
    std::shared_ptr<AudioPlayerMac> engine(new AudioPlayerMac(std::move(environment)));
    engine->start();
    return engine;
}

AudioPlayerMac::AudioPlayerMac(Environment environment) : environment_(std::move(environment)) {
    if (!environment_.warmUp) environment_.warmUp = [](Station station) { return warmUpStream(std::move(station)); };
    // The starting value that handleSettingsChange compares with; without it the first signal
    // could not be told from a real change.
    lastAutoReconnectEnabled_ = readAutoReconnect();
}

void AudioPlayerMac::start() {
    if (environment_.pathMonitor) environment_.pathMonitor->start([](const net::NetworkPath&) {});
    std::weak_ptr<AudioPlayerMac> weak = weak_from_this();
    // The store signals on the thread that wrote; the reaction belongs on the main queue.
    settingsObserver_ = foundation::SettingsStore::standard().changed(settingsKey::autoReconnect).connect(
        [weak](const std::string&, const std::optional<foundation::Value>&) {
            // Only a weak pointer travels with the posted call, so a change that arrives after the
            // engine is gone does nothing.
            rt::post([weak] {
                if (const auto engine = weak.lock()) engine->handleSettingsChange();
            });
        });
}

AudioPlayerMac::~AudioPlayerMac() {
    if (environment_.pathMonitor) environment_.pathMonitor->cancel();
    settingsObserver_.disconnect();
    reconnectTask_.cancel();
    warmupTask_.cancel();
}

void AudioPlayerMac::withNowPlaying(const std::function<void(NowPlayingWriter&)>& fn) const {
    if (environment_.nowPlaying) fn(*environment_.nowPlaying);
}

// True only while audio really runs. A play that is buffering, warming up or between reconnects
// gives false although wasPlaying_ is true.
bool AudioPlayerMac::isPlaying() const {
    return player_ && player_->timeControlStatus() == media::TimeControlStatus::playing;
}

bool AudioPlayerMac::isNetworkAvailable() const { return isPathSatisfied(); }

bool AudioPlayerMac::isPathSatisfied() const {
    return !environment_.pathMonitor || environment_.pathMonitor->currentPath().status == net::PathStatus::satisfied;
}

// A station without a playable URL is turned away before any state changes, so whatever plays now
// goes on. Otherwise the old play is fully cleared (segment memory, player, warm-up, reconnect
// loop) before the new one begins. currentStation_ has to be set before createPlayer, which takes
// the buffer length and volume from it.
void AudioPlayerMac::play(const Station& station) {
    const auto url = playableURL(station);
    if (!url) return;
    // A preview belongs to the station it was made for.
    if (!currentStation_ || currentStation_->id != station.id) previewOffset_.reset();
    currentStation_ = station;
    // Set before any player exists, so that a pause reported later counts as a loss to recover
    // from and not as a wanted stop.
    wasPlaying_ = true;
    // A new play may play everything again.
    listPlayedToEnd_ = false;
    endedListUnread_ = false;
    playedListSegments_.clear();
    underrun_ = false;
    withNowPlaying([&](NowPlayingWriter& np) { np.showStation(station); });
    tearDownPlayer();
    warmupTask_.cancel();
    reconnectTask_.cancel();
    // No value or 0 starts the player at once; 1 or more goes through the warm-up first, and
    // buffering is reported here because there is no player yet to report it.
    if (station.warmupAttempts.value_or(0) < 1) {
        createPlayer(*url);
        return;
    }
    if (onBufferingChanged) onBufferingChanged(true);
    warmupTask_ = runWarmup(weak_from_this(), station, *url);
}

// The parameters are taken by value because the coroutine outlives the call that started it. The
// warm-up function is copied out and the engine held only weakly, so a long warm-up does not keep
// the engine alive.
rt::Task AudioPlayerMac::runWarmup(std::weak_ptr<AudioPlayerMac> weak, Station station, std::string url) {
    std::function<rt::Async<void>(Station)> warmUp;
    if (const auto engine = weak.lock()) warmUp = engine->environment_.warmUp;
    if (!warmUp) co_return;
    co_await warmUp(station);
    // stop() or another play() may have cancelled this task during the wait; going on would start
    // a player for a play that was given up.
    if (rt::Task::isCurrentCancelled()) co_return;
    const auto engine = weak.lock();
    if (!engine) co_return;
    engine->warmupTask_ = rt::ScopedTask();  // clears without cancelling this task
    engine->createPlayer(url);
}

// Raising the number before pause() matters: wasPlaying_ is still true when play() or a reconnect
// replaces a player, so a late "paused" from the old one would otherwise be taken for a lost
// stream and start a reconnect.
void AudioPlayerMac::tearDownPlayer() {
    // Status and metadata of the old player that are still on their way are dropped.
    ++playerGeneration_;
    if (player_) player_->pause();
    player_.reset();
}

media::MediaItem AudioPlayerMac::mediaItem(const std::string& url, const std::optional<Station>& station) {
    media::MediaItem item;
    item.url = url;
    item.headerFields = defaultHeaders();
    // Only the cookies that belong to the stream's host and path.
    for (const auto& cookie : sharedSession().cookies().cookiesFor(url)) {
        item.cookies.push_back(cookie.name + "=" + cookie.value);
    }
    item.preferredForwardBufferDuration = preferredForwardBufferDuration(station);
    return item;
}

// Seconds of audio to buffer ahead. The station's own value wins over the setting: a station with
// 10 gets 10 even in aggressive mode, which otherwise gives 1.5. Only manual mode reads the stored
// number.
double AudioPlayerMac::preferredForwardBufferDuration(const std::optional<Station>& station) {
    if (station && station->wifiBuffer) return static_cast<double>(*station->wifiBuffer);
    switch (readBufferingMode()) {
        case BufferingMode::aggressive: return 1.5;
        case BufferingMode::relaxed: return 8;
        case BufferingMode::manual: return foundation::SettingsStore::standard().doubleValue(settingsKey::wifiBuffer);
        case BufferingMode::standard:
        case BufferingMode::automatic: return 4;
    }
    // Reached only if the mode holds a value outside the enumerators.
    return 4;
}

// Callers tear down the old player first. Each new player gets its own generation: if the old one
// had 4, the teardown makes it 5 and this call 6, and callbacks that carry 4 are dropped.
void AudioPlayerMac::createPlayer(const std::string& url) {
    if (!environment_.makePlayer) return;
    player_ = environment_.makePlayer(mediaItem(url, currentStation_));
    // Reset for each player, so that the first buffering of a new one is not logged as an
    // underrun.
    playerPlayed_ = false;
    if (!player_) return;
    const std::uint64_t generation = ++playerGeneration_;
    std::weak_ptr<AudioPlayerMac> weak = weak_from_this();
    player_->setMetadataHandler([weak, generation](std::vector<media::MetadataItem> items) {
        // The generation is compared when the posted call runs, not when it is posted, so a
        // teardown in between still discards the items.
        rt::post([weak, generation, items = std::move(items)]() mutable {
            const auto engine = weak.lock();
            if (engine && engine->playerGeneration_ == generation) engine->handleMetadata(std::move(items));
        });
    });
    // Set before play() so that the first audio already has the station's level.
    player_->setVolume(playerVolume(stationOffset()));
    player_->play();
    // Registered after play(): the status it reports from now on is what counts.
    player_->setStatusHandler([weak, generation](media::TimeControlStatus status) {
        rt::post([weak, generation, status] {
            const auto engine = weak.lock();
            if (engine && engine->playerGeneration_ == generation) engine->handleTimeControlStatus(status);
        });
    });
}

// Drives recovery. "playing" ends any reconnect loop, "waiting" only reports buffering because the
// player may go on by itself, and "paused" during a wanted play means that the stream was lost.
void AudioPlayerMac::handleTimeControlStatus(media::TimeControlStatus status) {
    switch (status) {
        case media::TimeControlStatus::playing:
            if (onBufferingChanged) onBufferingChanged(false);
            // Read before the cancel below, since it decides which recovery line is logged.
            if (reconnectTask_.isActive()) {
                logInfo("net recovered - playback resumed after reconnect");
            } else if (underrun_) {
                logInfo("net recovered - playback resumed");
            }
            playerPlayed_ = true;
            underrun_ = false;
            reconnectTask_.cancel();
            withNowPlaying([](NowPlayingWriter& np) { np.setPlaybackRate(1.0); });
            break;
        case media::TimeControlStatus::waitingToPlayAtSpecifiedRate:
            if (onBufferingChanged) onBufferingChanged(true);
            // The player waits for data it ran out of; it goes on by itself when it
            // comes. One line for each time it runs dry: the player reports each change once.
            if (wasPlaying_ && playerPlayed_ && !underrun_ && !reconnectTask_.isActive()) {
                underrun_ = true;
                logInfo("net underrun - audio stopped, waiting for the stream" +
                        (currentStation_ ? " station=" + currentStation_->name : ""));
            }
            break;
        case media::TimeControlStatus::paused:
            // After stop() a pause is wanted, and nothing is to be recovered.
            if (!wasPlaying_) break;
            // Comes before the check for a running loop: when the player of a reconnect ends its
            // list, the loop already under way must find the flags at its next attempt.
            noteStreamEnd();
            if (reconnectTask_.isActive()) break;
            if (readAutoReconnect()) {
                startReconnect();
            } else if (readStreamFallback() && isPathSatisfied()) {
                giveUpRecovery();
            } else {
                logInfo("stopped: automatic reconnect is off");
                if (onPause) {
                    // Called through a copy, so the function stays alive even if the callback
                    // replaces onPause.
                    const auto callback = onPause;
                    callback();
                }
            }
            break;
    }
}

// Only listEnded changes state: its two flags make the reconnect loop look at the list before it
// builds another player. The other kinds are just logged.
void AudioPlayerMac::noteStreamEnd() {
    if (!player_) return;
    const media::StreamEnd end = player_->streamEnd();
    switch (end.kind) {
        case media::StreamEnd::Kind::none: break;
        case media::StreamEnd::Kind::failed: logError("stream ended: " + end.reason); break;
        case media::StreamEnd::Kind::ended: logError("stream ended: EOF"); break;
        case media::StreamEnd::Kind::listEnded:
            logInfo("played the list to its end" + (currentStation_ ? " station=" + currentStation_->name : ""));
            listPlayedToEnd_ = true;
            endedListUnread_ = true;
            break;
    }
}

// Has to run before the player is torn down, because the player's list goes with it. The set
// ignores repeats. checkPlayedList looks these strings up among the segments parseHLSPlaylist
// gives, so both must have the same form.
void AudioPlayerMac::notePlayedSegments() {
    if (!player_) return;
    for (auto& segment : player_->fetchedSegments()) playedListSegments_.insert(std::move(segment));
}

// Reads the playlist, following variants down to a list with segments, and compares it with what
// this play has fetched. targetDuration must stay valid until the result is there; it is written
// only once a list with segments was found, so an unreadable result leaves it as it was.
rt::Async<AudioPlayerMac::ListCheck> AudioPlayerMac::checkPlayedList(std::shared_ptr<AudioPlayerMac> self,
                                                                    std::string url, double* targetDuration) {
    net::HttpClient& http = self->environment_.http ? *self->environment_.http : sharedSession();
    // The limit is inclusive, so up to maxPlaylistDepth + 1 lists are fetched. It also ends a
    // chain of playlists that point at each other.
    for (int depth = 0; depth <= HLSStreamLoader::maxPlaylistDepth; ++depth) {
        auto request = sharedSessionRequest(url);
        for (const auto& header : defaultHeaders()) request.headers.push_back(header);
        request.idleTimeout = std::chrono::seconds(15);
        request.maxBodyBytes = HLSStreamLoader::playlistByteLimit;
        const net::FetchResult result = co_await http.fetchAsync(std::move(request));
        if (!result.ok() || result.head.statusCode >= 400) co_return ListCheck::unreadable;
        const auto list = parseHLSPlaylist(result.body, url);
        if (!list) co_return ListCheck::unreadable;
        // A list without segments is taken for a list of variants. If no variant can be chosen
        // either, there is nothing to compare.
        if (list->segments.empty()) {
            const auto variant = chooseVariant(*list);
            if (!variant) co_return ListCheck::unreadable;
            url = variant->url;
            continue;
        }
        *targetDuration = list->targetDuration;
        // A live list: a new player starts a few segments back from its end, and
        // must not start at one this play has fetched already.
        if (!list->ended) {
            // With 10 segments the start is index 7, the third from the end; with 2 segments it is
            // index 0, which also keeps the unsigned subtraction from wrapping.
            const std::size_t start =
                list->segments.size() >= kLiveStartDistance ? list->segments.size() - kLiveStartDistance : 0;
            // Only the starting segment is tested. If it was fetched already, a new player would
            // repeat audio, so the caller waits for the list to move on.
            co_return self->playedListSegments_.contains(list->segments[start]) ? ListCheck::caughtUp
                                                                                : ListCheck::fresh;
        }
        // The list that ended: the player played all of it. A complete list does
        // not change, but a station may put another one at the same address.
        if (self->endedListUnread_) {
            // Used up by the first look after the end. If that look finds a, b and c, all three
            // are remembered and count as played; a later look that finds d in the list gives
            // fresh.
            self->endedListUnread_ = false;
            self->playedListSegments_.insert(list->segments.begin(), list->segments.end());
            co_return ListCheck::playedToEnd;
        }
        // One segment the play has not fetched is enough to make the list worth playing.
        for (const auto& segment : list->segments) {
            if (!self->playedListSegments_.contains(segment)) co_return ListCheck::fresh;
        }
        co_return ListCheck::playedToEnd;
    }
    co_return ListCheck::unreadable;
}

void AudioPlayerMac::handleMetadata(std::vector<media::MetadataItem> items) {
    runMetadataGroup(weak_from_this(), std::move(items));
}

// Holds the engine weakly while the parser works; if the engine is gone by then, the result is
// dropped. A group without an outcome is reported as rejected, not as an empty title.
rt::Task AudioPlayerMac::runMetadataGroup(std::weak_ptr<AudioPlayerMac> weak, std::vector<media::MetadataItem> items) {
    std::vector<StreamMetadataItem> group;
    for (auto& item : items) group.push_back(StreamMetadataItem::withValue(item.identifier, item.value));
    const StreamMetadataParser::Outcome outcome = co_await StreamMetadataParser::parse(std::move(group));
    const auto engine = weak.lock();
    if (!engine) co_return;
    if (!outcome) {
        if (engine->onMetadataRejected) engine->onMetadataRejected();
    } else if (engine->onMetadataUpdate) {
        engine->onMetadataUpdate(outcome->artist, outcome->title);
    }
}

// Does nothing while a loop is active, so repeated pauses do not stack loops or reset the growing
// delay.
void AudioPlayerMac::startReconnect() {
    if (!currentStation_ || reconnectTask_.isActive()) return;
    if (onBufferingChanged) onBufferingChanged(true);
    const std::uint64_t loopID = ++reconnectLoopID_;
    reconnectTask_ = runReconnectLoop(shared_from_this(), currentStation_, loopID);
}

// Each round waits, checks that the play is still wanted, looks at the list if there is one,
// replaces the player if there is something new, and gives it time to start. The loop owns a
// reference to the engine, so the engine lives at least as long as the loop. The station is a
// copy: a later setCurrentStation does not change the address being retried.
rt::Task AudioPlayerMac::runReconnectLoop(std::shared_ptr<AudioPlayerMac> self, std::optional<Station> station,
                                          std::uint64_t loopID) {
    rt::Duration delay = 2s;
    int attempt = 0;
    for (;;) {
        if (rt::Task::isCurrentCancelled() || !readAutoReconnect()) break;
        if (readStreamFallback()) {
            const bool satisfied = self->isPathSatisfied();
            // Giving up takes three finished attempts and a working network. With waits of 2, 3
            // and 4.5 seconds and 5 seconds after each attempt, that is about 24.5 seconds plus
            // the time for list checks. While the network is down the attempts go on without this
            // limit.
            if (attempt >= 3 && satisfied) {
                self->giveUpRecovery();
                break;
            }
        }
        ++attempt;
        co_await rt::sleepContinuous(delay);
        const auto url = playableURL(station);
        // Everything is checked again because stop() or a settings change may have come during the
        // sleep.
        if (rt::Task::isCurrentCancelled() || !readAutoReconnect() || !self->wasPlaying_ || !url) break;
        const std::string line = "net reconnect attempt=" + std::to_string(attempt) +
                                 " netSatisfied=" + (self->isPathSatisfied() ? "true" : "false") +
                                 " station=" + (station ? station->name : std::string());
        // A new player would start the list that was played to its end again from its
        // first segment, and a live list a few segments back, where this play has been.
        self->notePlayedSegments();
        // Stays fresh for streams with no recorded segments and no ended list: the look below is
        // skipped and the player is replaced directly.
        ListCheck check = ListCheck::fresh;
        bool stopped = false;
        // Reads the list up to four times (look 0 to 3) with three waits between them. At a target
        // duration of 6 seconds that is 18 seconds, about the time a live list needs to move past
        // the three segments a new player would start with.
        for (int look = 0; self->listPlayedToEnd_ || !self->playedListSegments_.empty(); ++look) {
            double targetDuration = 0;
            check = co_await checkPlayedList(self, *url, &targetDuration);
            // Stored in a variable because the break leaves only the inner loop; the outer one
            // tests it right after.
            stopped = rt::Task::isCurrentCancelled() || !readAutoReconnect() || !self->wasPlaying_;
            // A live list moves on by a segment each target duration.
            if (stopped || check != ListCheck::caughtUp || look == int(kLiveStartDistance)) break;
            co_await rt::sleepContinuous(
                std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(targetDuration)));
        }
        if (stopped) break;
        // Only a fresh list replaces the player. In the other cases the old one stays and the next
        // round looks again after a longer delay.
        if (check == ListCheck::fresh) {
            logInfo(line);
            self->tearDownPlayer();
            self->createPlayer(*url);
        } else {
            logInfo(line + (check == ListCheck::playedToEnd ? " - the list has ended, nothing new to play"
                            : check == ListCheck::caughtUp ? " - the list has nothing new yet"
                                                           : " - the list could not be read"));
        }
        // Gives the new player time to reach "playing" before this round counts as failed.
        co_await rt::sleepContinuous(5s);
        if (rt::Task::isCurrentCancelled() || self->isPlaying()) break;
        // The delay grows by half each round: 2, 3, 4.5, 6.75 seconds and so on, up to 30.
        delay = std::min(std::chrono::duration_cast<rt::Duration>(delay * 3 / 2), rt::Duration(30s));
    }
    // A newer loop may have replaced this one meanwhile; only this loop's own entry is cleared.
    if (self->reconnectLoopID_ == loopID && !rt::Task::isCurrentCancelled()) self->reconnectTask_ = rt::ScopedTask();
}

// Tests the conditions itself, so it does nothing without the fallback setting or without a
// network. The player and wasPlaying_ are left as they are; what follows is up to the callback.
void AudioPlayerMac::giveUpRecovery() {
    if (!readStreamFallback() || !isPathSatisfied()) return;
    logError("net recovery gave up after repeated failures (stream fallback)");
    if (onBufferingChanged) onBufferingChanged(false);
    withNowPlaying([](NowPlayingWriter& np) { np.setPlaybackRate(0.0); });
    if (onPlaybackRecoveryFailed) {
        const auto callback = onPlaybackRecoveryFailed;
        callback();
    }
}

void AudioPlayerMac::handleSettingsChange() {
    const bool enabled = readAutoReconnect();
    // The store can signal a write that leaves the value unchanged; only a real switch may start
    // or cancel a loop.
    if (enabled == lastAutoReconnectEnabled_) return;
    lastAutoReconnectEnabled_ = enabled;
    if (enabled) {
        // Switching on recovers a wanted play that is silent now, and leaves alone one that is
        // running or already being recovered.
        if (!wasPlaying_ || !currentStation_ || reconnectTask_.isActive() || isPlaying()) return;
        startReconnect();
    } else {
        reconnectTask_.cancel();
        if (onBufferingChanged) onBufferingChanged(false);
        // Audio may still be running when the setting is switched off, and then the shown rate has
        // to stay as it is.
        if (!isPlaying()) withNowPlaying([](NowPlayingWriter& np) { np.setPlaybackRate(0.0); });
    }
}

// wasPlaying_ is cleared and both tasks are cancelled, so neither a status change nor a finished
// warm-up brings the player back. currentStation_ is kept, and the system display goes on showing
// it at rate 0.
void AudioPlayerMac::stop() {
    wasPlaying_ = false;
    reconnectTask_.cancel();
    warmupTask_.cancel();
    tearDownPlayer();
    if (onBufferingChanged) onBufferingChanged(false);
    withNowPlaying([&](NowPlayingWriter& np) {
        if (currentStation_) np.showStation(*currentStation_);
        np.setPlaybackRate(0.0);
    });
}

void AudioPlayerMac::updateArtwork(const std::string& url) {
    withNowPlaying([&](NowPlayingWriter& np) { np.loadArtwork(url); });
}

// Changes the station's data and volume without touching the stream; a new URL takes effect with
// the next play(). The preview offset survives an edit of the same station and is dropped for
// another one.
void AudioPlayerMac::setCurrentStation(const Station& station) {
    if (!currentStation_ || currentStation_->id != station.id) previewOffset_.reset();
    currentStation_ = station;
    if (player_) player_->setVolume(playerVolume(stationOffset()));
    withNowPlaying([&](NowPlayingWriter& np) {
        np.showStation(station);
        // Follows the wish to play, so the rate is also 1 while the stream is still buffering.
        np.setPlaybackRate(wasPlaying_ ? 1.0 : 0.0);
    });
}

void AudioPlayerMac::updateNowPlaying(const std::optional<std::string>& artist, const std::optional<std::string>& title,
                                      const std::string& stationName) {
    // A station that carries only the name, so the display can be updated without changing
    // currentStation_.
    Station standIn;
    standIn.name = stationName;
    withNowPlaying([&](NowPlayingWriter& np) { np.update(standIn, artist, title); });
}

void AudioPlayerMac::updateNowPlaying(const std::optional<std::string>& artist,
                                      const std::optional<std::string>& title) {
    if (!currentStation_) return;
    withNowPlaying([&](NowPlayingWriter& np) {
        np.clearUpdateSignature();
        np.update(*currentStation_, artist, title);
        np.setPlaybackRate(isPlaying() ? 1.0 : 0.0);
    });
}

// A given value is used once and not remembered: 0.5 with a stored 0.6 sets 0.3 on this player,
// but the next player starts with the station's offset again.
void AudioPlayerMac::setVolume(std::optional<double> volume) {
    if (!player_) return;
    // Without a value the stored volume is re-applied with the station's own
    // offset, as at the start of playback; a value is a factor on the stored one.
    if (!volume && currentStation_) volume = stationOffset();
    player_->setVolume(playerVolume(volume));
}

// The preview wins over the saved offset. If neither is set, playerVolume takes the factor as 1.
std::optional<double> AudioPlayerMac::stationOffset() const {
    if (!currentStation_) return std::nullopt;
    return previewOffset_ ? previewOffset_ : currentStation_->volumeOffset;
}

void AudioPlayerMac::previewVolumeOffset(std::optional<double> offset) {
    // NaN would pass through std::clamp unchanged and reach the player as its volume. No value is
    // allowed and ends the preview.
    if (offset && !std::isfinite(*offset)) return;
    previewOffset_ = offset;
    if (player_) player_->setVolume(playerVolume(stationOffset()));
}

// Shows the station it is given, which need not be currentStation_, and changes no playback state.
void AudioPlayerMac::nowPlayingDidChange(const std::optional<std::string>& artist,
                                         const std::optional<std::string>& title, const Station& station,
                                         const std::optional<std::string>& artworkURL) {
    withNowPlaying([&](NowPlayingWriter& np) { np.showSong(station, artist, title, artworkURL); });
}

}  // namespace tavelo
