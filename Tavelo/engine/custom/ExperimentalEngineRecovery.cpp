// The custom engine's recovery: what it does when the output runs dry or fills
// again, the stall watchdog, the reconnect loop with growing delays, the give-up
// report for stream fallback, and the reactions to the network path and to the
// automatic-reconnect setting. Everything here runs on the main queue.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/net/ParsedURL.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include <algorithm>
#include <chrono>

namespace tavelo {

namespace {

using namespace std::chrono_literals;

// The watchdog sleeps this long once and then one period before it looks for the first time, so
// the first check comes 15 + 5 = 20 s after the start and later ones about every 5 s.
constexpr auto watchdogFirstWait = 15s;
constexpr auto watchdogPeriod = 5s;
// With a check every 5 s, a stall is noticed roughly 20 to 25 s after the last packet or buffer.
constexpr double stallThresholdSeconds = 20;
constexpr double firstReconnectDelaySeconds = 2;
constexpr double maxReconnectDelaySeconds = 16;
constexpr auto attemptJudgeWait = 1s;
// Counts only when stream fallback is on and the path is satisfied; otherwise the loop goes on at
// the longest delay.
constexpr int attemptsBeforeGivingUp = 3;


double secondsOf(rt::Duration d) { return std::chrono::duration<double>(d).count(); }
// The cast drops any fraction finer than one tick of rt::Duration.
rt::Duration durationOf(double s) {
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
}

// The reconnect loop asks this before each attempt. A URL that does not parse, is not accepted by
// isHTTP or names no host ends the loop.
bool isPlayableURL(const std::string& url) {
    const auto parsed = net::ParsedURL::parse(url);
    return !url.empty() && parsed && parsed->isHTTP() && !parsed->host.empty();
}

}  // namespace

// Needs an engine already owned by a shared_ptr, since weak_from_this gives nothing usable in a
// constructor. The setting is read before connecting, so that handleSettingsChange has a value to
// compare with. Both observers hold the engine weakly and so do not keep it alive.
void ExperimentalEnginePlayer::startRecoveryObservers() {
    lastAutoReconnectEnabled_ = readAutoReconnect();
    const WeakEngine weak = weak_from_this();
    // The store signals on the thread that wrote; the reaction belongs on the main queue.
    settingsObserver_ = foundation::SettingsStore::standard().changed(settingsKey::autoReconnect).connect(
        [weak, queue = std::weak_ptr<rt::MainQueue>(rt::sharedMainQueue())](const std::string&, const std::optional<foundation::Value>&) {
            if (const auto q = queue.lock()) {
                q->post([weak] {
                    if (const auto engine = weak.lock()) engine->handleSettingsChange();
                });
            }
        });
    if (environment_.pathMonitor) {
        environment_.pathMonitor->start([weak](const net::NetworkPath& path) {
            if (const auto engine = weak.lock()) engine->handleNetworkPathUpdate(path);
        });
    }
}

// Without a monitor the path counts as satisfied, so giving up stays possible.
bool ExperimentalEnginePlayer::isPathSatisfied() const {
    return !environment_.pathMonitor || environment_.pathMonitor->currentPath().status == net::PathStatus::satisfied;
}

// --- Underruns ---

void ExperimentalEnginePlayer::handleUnderrun(const BufferingCurve& curve) {
    if (!isRunning_) return;
    // A file that has ended runs dry once it has played: that is its end, no fault.
    if (activeContext_ && activeContext_->wholeFileEnded) {
        finishWholeFile();
        return;
    }
    if (onBufferingChanged) onBufferingChanged(true);
    // Only the first call of an episode sets the start time; later underruns do not move it until
    // handlePlaybackResumed or the end of the loop resets it.
    silenceKeepAlive_.engage(now());
    rateLimitedLog("Tavelo engine net underrun - audio stopped, keep-alive engaged", 5);
    // The underrun just recorded counts too. With a threshold of 3 and a window of 60 s, underruns
    // at 0, 30 and 60 s escalate at the third, because an entry exactly 60 s old is kept. The
    // reconnect then makes its first attempt without a delay.
    if (underrunTracker_.recordUnderrun(int(curve.escalationThreshold), now(), curve.escalationWindow)) {
        shortcutsLogger().info("Tavelo engine escalating repeated underruns to a full reconnect");
        startReconnect(true);
    }
}

void ExperimentalEnginePlayer::handlePlaybackResumed() {
    if (!isRunning_) return;
    if (onBufferingChanged) onBufferingChanged(false);
    // The loop is not cancelled here. It looks at isPlaying itself after its waits and ends on its
    // own.
    if (reconnectTask_.isValid()) {
        shortcutsLogger().info("Tavelo engine net recovered - playback resumed after reconnect");
    }
    silenceKeepAlive_.reset();
    withNowPlaying([](NowPlayingWriter& w) { w.setPlaybackRate(1.0); });
    if (!currentStation_) return;
    // Remembering the id keeps a station from being reported again each time it recovers from an
    // underrun.
    if (lastReportedPlayingStationID_ == currentStation_->id) return;
    lastReportedPlayingStationID_ = currentStation_->id;
    rateLimitedLog("Tavelo engine reported playing station=" + currentStation_->name +
                       " id=" + currentStation_->id.uuidString(),
                   30);
}

// --- Stall watchdog ---

void ExperimentalEnginePlayer::startStallWatchdog() {
    // The old watchdog must go first, or two of them would judge the same connection.
    stallCheckTask_.cancel();
    stallCheckTask_ = runStallWatchdog(weak_from_this());
}

// The coroutine keeps only a weak reference across its sleeps, so the engine can be destroyed
// meanwhile. The strong one taken in the loop lasts for a single pass and is released before the
// next sleep.
rt::Task ExperimentalEnginePlayer::runStallWatchdog(WeakEngine weak) {
    // A sleep cut short is no error: the checks below decide.
    const bool waited = co_await rt::sleep(watchdogFirstWait);
    (void)waited;
    for (;;) {
        const bool slept = co_await rt::sleep(watchdogPeriod);
        (void)slept;
        if (rt::Task::isCurrentCancelled()) co_return;
        const auto engine = weak.lock();
        if (!engine || !engine->isRunning_) co_return;
        ExperimentalEnginePlayer& e = *engine;

        // This copy keeps the context alive while handleDecodedStall clears activeContext_.
        if (const auto context = e.activeContext_) {
            rt::Duration lastDecoded;
            rt::Duration lastRendered;
            std::int64_t bytes = 0;
            std::int64_t packets = 0;
            std::int64_t rendered = 0;
            bool started = false;
            {
                // The values are copied as one consistent set and the lock is released before any
                // reaction, so the threads that report progress are not held up by logging or a
                // reconnect.
                std::lock_guard lock(context->progressLock);
                lastDecoded = context->lastDecodedPacketDate;
                bytes = context->decodedPacketBytes;
                packets = context->decodedPacketCount;
                started = context->playbackStarted;
                lastRendered = context->lastRenderedBufferDate;
                rendered = context->renderedBufferCount;
            }
            const rt::Duration t = e.now();
            // The date starts at the context's creation, so a connection that never delivers a
            // packet also counts as stalled after 20 s.
            const double d = secondsOf(t - lastDecoded);
            // A file that has ended brings no more packets while it plays out.
            if (d >= stallThresholdSeconds && !context->wholeFileEnded) {
                e.handleDecodedStall("no decoded packets for " + std::to_string(std::int64_t(d)) +
                                     "s, packets=" + std::to_string(packets) + ", bytes=" + std::to_string(bytes));
                continue;
            }
            const double r = secondsOf(t - lastRendered);
            // Rendering is judged only once playback has started: its date also begins at
            // creation, and a long prebuffer would otherwise look like a stall.
            if (started && r >= stallThresholdSeconds) {
                e.handleDecodedStall("no rendered buffers for " + std::to_string(std::int64_t(r)) +
                                     "s, rendered=" + std::to_string(rendered));
                continue;
            }
        }
        if (e.isPlaying()) {
            e.withNowPlaying([](NowPlayingWriter& w) { w.setPlaybackRate(1.0); });
            continue;
        }
        // Not started by now, or found in underrun.
        if (e.wasPlayingBeforeStall_) e.startReconnect(false);
    }
}

void ExperimentalEnginePlayer::handleDecodedStall(const std::string& detail) {
    // The watchdog keeps running during a reconnect; the check for a valid task stops it from
    // tearing down the attempt that the loop is making.
    if (!readAutoReconnect() || !wasPlayingBeforeStall_ || !isRunning_ || reconnectTask_.isValid()) return;
    engineLogger().error("Decoded stream stalled: " + detail);
    shortcutsLogger().error("Tavelo engine decoded stream stalled: " + detail);
    nextGeneration();
    // Dropping the context before the loop starts matters: the loop keeps an active connection
    // that seems to have come back by itself, and this one must not be taken for that.
    activeContext_.reset();
    stopConnection();
    startReconnect(false);
}

void ExperimentalEnginePlayer::handleStreamEnd(const EngineStreamSource::StreamEnd& end) {
    const std::string reason = end.error.value_or("EOF");
    engineLogger().error("Stream ended: " + reason);
    shortcutsLogger().error("Tavelo engine stream ended: " + reason);
    streamEnded.emit(reason);
    // Only a whole file that ended without an error stops here. A live stream that ends, even with
    // a plain EOF, goes on to the reconnect below.
    if (end.wholeFile && !end.error) {
        // A file has nothing more to give: no reconnect would bring more than a
        // second play of it. Its audio plays out, and its underrun ends playback.
        reconnectTask_.cancel();
        reconnectTask_ = rt::Task();
        // With nothing playing, no underrun will follow to end playback, so it is ended now.
        if (!isPlaying()) finishWholeFile();
        return;
    }
    // The connection stays: the player may still have audio to play meanwhile.
    startReconnect(false);
}

void ExperimentalEnginePlayer::finishWholeFile() {
    if (!isRunning_) return;
    shortcutsLogger().info("Tavelo engine played the stream to its end" +
                           (currentStation_ ? " station=" + currentStation_->name : std::string()));
    stop();
    if (onPause) {
        // The copy keeps the callable alive while it runs, even if the handler replaces or clears
        // onPause.
        const auto callback = onPause;
        callback();
    }
}

// --- Reconnect loop ---

void ExperimentalEnginePlayer::startReconnect(bool immediateFirstAttempt) {
    // A valid task means a loop is already running, and there must be only one at a time.
    if (!isRunning_ || !currentStation_ || reconnectTask_.isValid()) return;
    if (!readAutoReconnect()) {
        giveUpRecovery();
        return;
    }
    // The loop works on its own copy of the station, so a later change of currentStation_ does not
    // alter what it reconnects to.
    const Station station = *currentStation_;
    withNowPlaying([&](NowPlayingWriter& w) {
        w.showReconnecting(station);
        w.setPlaybackRate(1.0);
    });
    if (onBufferingChanged) onBufferingChanged(true);
    // The number tells a loop at its end whether it is still the latest. If loop 4 was cancelled
    // and loop 5 started, loop 4 finds 5 and leaves the handle and the keep-alive alone; clearing
    // them would let a second loop start beside loop 5.
    const std::uint64_t loopID = ++reconnectLoopID_;
    reconnectTask_ = runReconnectLoop(weak_from_this(), immediateFirstAttempt, station, loopID);
}

// The parameters are taken by value because the coroutine outlives its caller. Each block below
// locks the engine anew and releases it before the next sleep. A vanished engine returns at once,
// while a break goes through the cleanup at the end.
rt::Task ExperimentalEnginePlayer::runReconnectLoop(WeakEngine weak, bool immediateFirstAttempt, Station station,
                                                    std::uint64_t loopID) {
    double delay = firstReconnectDelaySeconds;
    int attempt = 0;
    while (!rt::Task::isCurrentCancelled()) {
        rt::Duration waitStartedAt{};
        {
            const auto e = weak.lock();
            if (!e) co_return;
            if (!e->isRunning_ || !readAutoReconnect()) break;
            e->silenceKeepAlive_.engage(e->now());
            // Here attempt is the number already made, so three attempts run and the fourth pass
            // gives up. With the path down the loop carries on instead, as the failures then say
            // nothing about the station.
            if (readStreamFallback() && attempt >= attemptsBeforeGivingUp && e->isPathSatisfied()) {
                e->giveUpRecovery();
                break;
            }
            waitStartedAt = e->now();
        }
        attempt += 1;
        // An immediate loop skips only its first wait. The delay still doubles after that attempt,
        // so the second one waits 4 s, not 2 s.
        const bool waits = !(immediateFirstAttempt && attempt == 1);
        if (waits) {
            const bool slept = co_await rt::sleep(durationOf(delay));
            (void)slept;
        }

        bool judge = false;
        {
            const auto e = weak.lock();
            if (!e) co_return;
            // All of this may have changed during the sleep, so it is read again before a
            // connection is started.
            if (rt::Task::isCurrentCancelled() || !e->isRunning_ || !readAutoReconnect()) break;
            // A connection that came back by itself during the wait (packets again,
            // audio playing) is kept rather than replaced by a new attempt.
            if (waits && e->isPlaying() && e->activeContext_) {
                rt::Duration lastDecoded;
                {
                    std::lock_guard lock(e->activeContext_->progressLock);
                    lastDecoded = e->activeContext_->lastDecodedPacketDate;
                }
                // Playing audio alone proves nothing, since the player may still be emptying its
                // old buffer after the stream ended. Only a packet decoded after the wait began
                // shows that the connection is alive.
                if (lastDecoded > waitStartedAt) {
                    // Replaces the reconnecting title with the station's name, as no song title is
                    // passed.
                    e->withNowPlaying([&](NowPlayingWriter& w) { w.update(station, std::nullopt, std::nullopt); });
                    break;
                }
            }
            const std::string url = station.effectiveStreamURL();
            // Waiting does not mend an unusable address, so no further attempt is made.
            if (!isPlayableURL(url)) break;
            const char* satisfied = e->isPathSatisfied() ? "true" : "false";
            shortcutsLogger().info("Tavelo engine net reconnect attempt=" + std::to_string(attempt) +
                                   " netSatisfied=" + satisfied + " station=" + station.name);
            e->startEngine(url, station, false);
            // Read again after startEngine; if one of these no longer holds, the one-second wait
            // is skipped.
            judge = !rt::Task::isCurrentCancelled() && e->isRunning_ && readAutoReconnect();
        }
        if (judge) {
            const bool slept = co_await rt::sleep(attemptJudgeWait);
            (void)slept;
        }
        if (rt::Task::isCurrentCancelled()) break;
        {
            const auto e = weak.lock();
            if (!e) co_return;
            // An attempt not playing after 1 s is not torn down. It goes on through the next
            // delay, and the check after that delay can still find it playing and keep it.
            if (e->isPlaying()) {
                e->withNowPlaying([&](NowPlayingWriter& w) { w.update(station, std::nullopt, std::nullopt); });
                break;
            }
            e->withNowPlaying([&](NowPlayingWriter& w) {
                w.showReconnecting(station);
                w.setPlaybackRate(1.0);
            });
            if (e->onBufferingChanged) e->onBufferingChanged(true);
        }
        // Delays run 2, 4, 8, 16 and then stay at 16 s.
        delay = std::min(delay * 2, maxReconnectDelaySeconds);
    }
    if (const auto e = weak.lock()) {
        // A newer loop may run by now (after a replay cleared this one's handle).
        if (e->reconnectLoopID_ == loopID) {
            e->silenceKeepAlive_.reset();
            // An empty handle is what allows startReconnect to begin another loop later.
            e->reconnectTask_ = rt::Task();
        }
    }
}

void ExperimentalEnginePlayer::giveUpRecovery() {
    // Without fallback there is nobody to hand over to, and with the path down another stream
    // would fare no better.
    if (!readStreamFallback() || !isPathSatisfied()) return;
    shortcutsLogger().error("Tavelo engine net recovery gave up after repeated failures (stream fallback)");
    if (onBufferingChanged) onBufferingChanged(false);
    withNowPlaying([](NowPlayingWriter& w) { w.setPlaybackRate(0.0); });
    // Called last, so that whatever the handler starts is not overwritten by the buffering and
    // rate changes above.
    if (onPlaybackRecoveryFailed) onPlaybackRecoveryFailed();
}

// --- Network path and settings ---

void ExperimentalEnginePlayer::handleNetworkPathUpdate(const net::NetworkPath& path) {
    const bool cellular = path.usesCellular;
    const net::PathStatus status = path.status;
    // The first update always counts as a change, because nothing has been remembered yet.
    const bool changed = !lastNetworkStatus_ || *lastNetworkStatus_ != status || !lastNetworkUsesCellular_ ||
                         *lastNetworkUsesCellular_ != cellular;
    if (changed) {
        lastNetworkStatus_ = status;
        lastNetworkUsesCellular_ = cellular;
        const auto text = [](bool b) { return std::string(b ? "true" : "false"); };
        shortcutsLogger().info("Tavelo engine net path status=" + net::pathStatusText(status) +
                               " cellular=" + text(cellular) + " playing=" + text(isPlaying()) +
                               " running=" + text(isRunning_));
        if (onNetworkPathChanged) onNetworkPathChanged();
    }
    // Runs for unchanged updates too. Playing afresh at once avoids sitting out a delay of up to
    // 16 s, and the old loop's handle is cleared first so that a new loop is not blocked by it.
    if (status == net::PathStatus::satisfied && readAutoReconnect() && wasPlayingBeforeStall_ && !isPlaying()) {
        reconnectTask_.cancel();
        reconnectTask_ = rt::Task();
        if (currentStation_ && isRunning_) play(*currentStation_);
    }
}

void ExperimentalEnginePlayer::handleSettingsChange() {
    const bool enabled = readAutoReconnect();
    if (enabled == lastAutoReconnectEnabled_) return;
    lastAutoReconnectEnabled_ = enabled;
    if (enabled) {
        // Audio that still plays, or a loop already at work, is left alone.
        if (isRunning_ && wasPlayingBeforeStall_ && currentStation_ && !reconnectTask_.isValid() && !isPlaying()) {
            startReconnect(false);
        }
        return;
    }
    reconnectTask_.cancel();
    reconnectTask_ = rt::Task();
    if (onBufferingChanged) onBufferingChanged(false);
    // Turning the setting off ends only the recovery; audio still playing keeps its rate.
    if (!isPlaying()) withNowPlaying([](NowPlayingWriter& w) { w.setPlaybackRate(0.0); });
}

}  // namespace tavelo
