/*
 * Carries out playback commands against one process-wide state: a registered player, a registered
 * engine and a sleep timer. With a live player, execute turns a command into calls on it; without
 * one, the command goes to PlaybackControllerColdRouter. Queries read the same registrations and
 * give empty or false answers when nothing is registered. The sleep timer is a coroutine whose
 * deadline and minutes are set together and cleared together, when it elapses, is cancelled or the
 * state is reset.
 */
#include "Tavelo/playback/PlaybackController.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/StringHelpers.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlaybackControllerColdRouter.h"

#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/Task.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace tavelo {

namespace {

constexpr const char* favoritesKey = "favorites_v1";

// The player is held weakly, so registering it does not extend its life. The engine is shared and
// stays alive here until another is registered or reset is called.
struct ControllerState {
    std::weak_ptr<PlaybackControllerPlaybackRouting> player;
    std::shared_ptr<AudioPlayerServiceProtocol> engine;
    std::optional<rt::WallTime> sleepDeadline;
    std::optional<std::int64_t> sleepMinutes;
    rt::Task sleepTask;
};

ControllerState& state() {
    static ControllerState s;
    return s;
}

const char* contextName(ActiveContext c) {
    switch (c) {
    case ActiveContext::favorites: return "favorites";
    case ActiveContext::recent: return "recent";
    case ActiveContext::catalog: return "catalog";
    }
    // Reached only for a value outside the enumerators, since the switch covers each one it names.
    return "favorites";
}


// "2026-03-01T21:15:00.000Z"
std::string iso8601(rt::WallTime t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long long frac = ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow. For -1 ms, secs is 0 and
    // frac is -1; they become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

// Opens the player on request but never closes it; a player already presented is left alone.
void applyOpenPlayer(PlaybackControllerPlaybackRouting& player, const PlaybackCommand& command) {
    if (command.openPlayer && !player.isPlayerPresented()) player.setIsPlayerPresented(true);
}

// The wait in minutes, kept within one year so that the clock arithmetic
// cannot overflow; nothing below zero.
std::int64_t boundedSleepMinutes(std::int64_t minutes) {
    // The limit is 527040 minutes, a leap year. A request for 1000000 is cut to that, and -5
    // becomes 0.
    constexpr std::int64_t oneYear = 366 * 24 * 60;
    return std::clamp<std::int64_t>(minutes, 0, oneYear);
}

rt::Task sleepTimerTask(std::int64_t minutes, rt::WallTime deadline) {
    // The raw minutes are bounded here just as in setSleepTimer, so the wait and the stored
    // deadline agree. The deadline parameter serves only the log line.
    co_await rt::sleepContinuous(std::chrono::minutes(boundedSleepMinutes(minutes)));
    // Without this check a replaced timer would go on to stop playback and clear the deadline of
    // its successor.
    if (rt::Task::isCurrentCancelled()) co_return;
    shortcutsLogger().info("Sleep timer elapsed minutes=" + std::to_string(minutes) +
                           " deadline=" + iso8601(deadline));
    // The engine is stopped directly, so the timer works even when no player is registered.
    if (auto engine = state().engine) engine->stop();
    PlaybackController::defaults().set(settingsKey::wasPlayingOnQuit, foundation::Value(false));
    // Cleared before the notification is posted, so a handler that asks for the timer finds none.
    state().sleepDeadline.reset();
    state().sleepMinutes.reset();
    rt::NotificationCenter::shared().post(notification::stopPlaybackFromShortcut);
}

}  // namespace

KeyValueStore& PlaybackController::defaults() { return UserDefaultsKeyValueStore::standard(); }

std::string PlaybackController::engineName(const AudioPlayerServiceProtocol* engine) {
    if (!engine) return "none";
    const char* mangled = typeid(*engine).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. If demangling
    // fails, the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // The bare type name, as the engines call themselves in log lines.
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

void PlaybackController::registerAudioPlayer(std::shared_ptr<AudioPlayerServiceProtocol> engine) {
    rt::assertOnMainQueue();
    // The name is read before the move, which leaves the parameter empty.
    const std::string name = engineName(engine.get());
    state().engine = std::move(engine);
    shortcutsLogger().info("Registered audio player engine=" + name);
}

void PlaybackController::registerPlayerViewModel(std::weak_ptr<PlaybackControllerPlaybackRouting> player) {
    state().player = std::move(player);
    shortcutsLogger().info("Registered player view model");
}

std::shared_ptr<AudioPlayerServiceProtocol> PlaybackController::registeredAudioPlayer() { return state().engine; }

// Null both when no player was registered and when the registered one has been destroyed, so
// callers take the cold path in either case.
std::shared_ptr<PlaybackControllerPlaybackRouting> PlaybackController::registeredPlayerViewModel() {
    return state().player.lock();
}

// Ends the timer silently: unlike cancelSleepTimer, it neither logs nor posts a notification.
void PlaybackController::reset() {
    auto& s = state();
    s.sleepTask.cancel();
    s.sleepTask = rt::Task();
    s.sleepDeadline.reset();
    s.sleepMinutes.reset();
    s.engine.reset();
    s.player.reset();
}

std::optional<std::vector<Station>> PlaybackController::storedFavorites() {
    return Station::readList(defaults(), favoritesKey);
}

PlaybackCommandResult PlaybackController::execute(const PlaybackCommand& command) {
    rt::assertOnMainQueue();
    const auto& action = command.action;
    switch (action.kind()) {
    case PlaybackCommandAction::Kind::playStationID: {
        // The kind decides which payload the action carries, so the optional id is read without a
        // check. The same holds for the station of playStation.
        const std::string& id = *action.stationID();
        auto found = PlaybackControllerColdRouter::resolveFavorite(id, storedFavorites());
        // The router returns either a station or another alternative, and anything but a station
        // is reported as stationNotFound. A station that is found goes through the same checks as
        // one passed in directly.
        if (auto* station = std::get_if<Station>(&found)) return playStation(*station, command);
        shortcutsLogger().error("Playback request failed: favorite station not found id=" + id +
                                " source=" + sourceName(command));
        return PlaybackCommandResult::failure(PlaybackCommandError::stationNotFound);
    }
    case PlaybackCommandAction::Kind::playStation:
        return playStation(*action.station(), command);
    case PlaybackCommandAction::Kind::resume: {
        auto player = registeredPlayerViewModel();
        if (!player) return PlaybackControllerColdRouter::resume(command);
        shortcutsLogger().info("Resume playback request source=" + sourceName(command) + " path=viewModel");
        player->resumePlayback();
        // Read after the call, so the result carries the station the player reports once it has
        // handled the request.
        return PlaybackCommandResult::success(player->currentStation());
    }
    case PlaybackCommandAction::Kind::togglePlayPause: {
        auto player = registeredPlayerViewModel();
        if (!player) return PlaybackControllerColdRouter::toggle(command);
        shortcutsLogger().info("Toggle playback request source=" + sourceName(command) + " path=viewModel");
        player->togglePlayback();
        return PlaybackCommandResult::success(player->currentStation());
    }
    case PlaybackCommandAction::Kind::playNext:
        return step(command, true);
    case PlaybackCommandAction::Kind::playPrevious:
        return step(command, false);
    case PlaybackCommandAction::Kind::stop: {
        auto player = registeredPlayerViewModel();
        if (!player) return PlaybackControllerColdRouter::stop(command);
        shortcutsLogger().info("Stop playback request source=" + sourceName(command) + " path=viewModel");
        player->stop();
        return PlaybackCommandResult::success();
    }
    }
    return PlaybackCommandResult::success();
}

PlaybackCommandResult PlaybackController::playStation(const Station& station, const PlaybackCommand& command) {
    // Checked before the player is looked up, so a station without a usable stream URL fails the
    // same way on the warm and cold paths and leaves current playback untouched.
    if (!trimmedNonEmpty(station.effectiveStreamURL())) {
        shortcutsLogger().error("Playback request failed: unavailable stream " + describe(station) +
                                " source=" + sourceName(command));
        return PlaybackCommandResult::failure(PlaybackCommandError::playbackUnavailable);
    }
    auto player = registeredPlayerViewModel();
    if (!player) return PlaybackControllerColdRouter::play(station, command);
    // A command that names a list passes it on together with its currentBehavior. Without one,
    // this method sets no context, and only the force flag goes along with the station.
    if (auto context = command.context.activeContext()) {
        shortcutsLogger().info(std::string("Playback context set to ") + contextName(*context) +
                               " source=" + sourceName(command) + " " + describe(station));
        player->playWithContext(station, *context, command.currentBehavior, command.force);
    } else {
        shortcutsLogger().info("Playback request " + describe(station) + " source=" + sourceName(command) +
                               " path=viewModel engine=" + engineName(state().engine.get()));
        player->play(station, command.force);
    }
    applyOpenPlayer(*player, command);
    return PlaybackCommandResult::success(station);
}

PlaybackCommandResult PlaybackController::step(const PlaybackCommand& command, bool forward) {
    auto player = registeredPlayerViewModel();
    if (!player) return PlaybackControllerColdRouter::step(command, forward);
    const auto context = command.context.activeContext();
    if (context) {
        shortcutsLogger().info(std::string("Playback context set to ") + contextName(*context) +
                               " source=" + sourceName(command) + (forward ? " next" : " previous"));
    }
    shortcutsLogger().info(std::string(forward ? "Next" : "Previous") + " playback request source=" + sourceName(command) +
                           " path=viewModel engine=" + engineName(state().engine.get()));
    // Set before the step, so the player already has the requested context when it picks its
    // target. It is not put back if the step finds no station.
    if (context) player->setActiveContext(*context);
    auto target = forward ? player->playNext(command.force) : player->playPrevious(command.force);
    // No target means failure, and the player is not opened even if the command asked for it.
    if (!target) return PlaybackCommandResult::failure(PlaybackCommandError::noCurrentStation);
    applyOpenPlayer(*player, command);
    return PlaybackCommandResult::success(std::move(target));
}

// --- Queries ---

PlaybackController::NowPlayingSnapshot PlaybackController::nowPlayingSnapshot() {
    // Without a player the fields keep their defaults. The station name stays unset as well when
    // the player has no current station.
    NowPlayingSnapshot snapshot;
    if (auto p = registeredPlayerViewModel()) {
        if (auto station = p->currentStation()) snapshot.stationName = station->name;
    }
    if (auto p = registeredPlayerViewModel()) snapshot.artist = p->nowPlayingArtist();
    if (auto p = registeredPlayerViewModel()) snapshot.title = p->nowPlayingTitle();
    return snapshot;
}

bool PlaybackController::isPlaybackActive() {
    auto p = registeredPlayerViewModel();
    return p && isActive(p->playbackPhase());
}

bool PlaybackController::isPlayingStation(const std::string& stationID) {
    // Asks the registered engine, not the player. The id is compared as text, so it must be
    // spelled exactly as uuidString writes it.
    auto engine = state().engine;
    if (!engine || !engine->isPlaying()) return false;
    auto station = engine->currentStation();
    return station && station->id.uuidString() == stationID;
}

void PlaybackController::startRecognition(RecognitionRequestSource source) {
    if (auto p = registeredPlayerViewModel()) p->startRecognition(source);
}

PlaybackController::RecognitionSnapshot PlaybackController::recognitionSnapshot() {
    RecognitionSnapshot snapshot;
    if (auto p = registeredPlayerViewModel()) {
        // Artist and title are the player's now-playing fields, the same that nowPlayingSnapshot
        // returns, not a separate recognition result.
        snapshot.isRecognizing = p->isRecognizing();
        snapshot.artist = p->nowPlayingArtist();
        snapshot.title = p->nowPlayingTitle();
        snapshot.success = p->recognitionSuccess();
        snapshot.errorMessage = p->recognitionError();
    }
    return snapshot;
}

bool PlaybackController::isAudioPlaying() {
    if (auto p = registeredPlayerViewModel()) {
        // A live player's own engine decides, even when it is null; the registered engine is asked
        // only if there is no player.
        auto engine = p->audio();
        return engine && engine->isPlaying();
    }
    auto engine = state().engine;
    return engine && engine->isPlaying();
}

// --- Sleep timer ---

void PlaybackController::setSleepTimer(std::int64_t minutes) {
    auto& s = state();
    // A new timer replaces the running one, so at most one is pending.
    s.sleepTask.cancel();
    const rt::WallTime deadline =
        rt::mainQueue().clock().wallNow() + std::chrono::minutes(boundedSleepMinutes(minutes));
    s.sleepDeadline = deadline;
    // The minutes are kept, logged and announced as requested, while only the deadline and the
    // wait are bounded. A request for -5 gives a deadline of now, yet sleepTimerMinutes returns
    // -5.
    s.sleepMinutes = minutes;
    shortcutsLogger().info("Sleep timer set minutes=" + std::to_string(minutes) + " deadline=" + iso8601(deadline));
    // Started after the deadline and minutes are stored, because the task clears both when it
    // elapses; storing them later could bring back a finished timer.
    s.sleepTask = sleepTimerTask(minutes, deadline);
    postSetSleepTimerFromShortcut(minutes);
}

void PlaybackController::cancelSleepTimer() {
    auto& s = state();
    // The remaining time is taken before the deadline is cleared, and its presence also tells
    // whether a timer was active.
    std::optional<std::int64_t> remaining;
    if (s.sleepDeadline) remaining = remainingSleepSeconds(*s.sleepDeadline);
    s.sleepTask.cancel();
    s.sleepTask = rt::Task();
    s.sleepDeadline.reset();
    s.sleepMinutes.reset();
    if (remaining) {
        shortcutsLogger().info("Sleep timer canceled active=true remainingSeconds=" + std::to_string(*remaining));
    } else {
        shortcutsLogger().info("Sleep timer canceled active=false");
    }
    // Posted even when no timer was running.
    rt::NotificationCenter::shared().post(notification::cancelSleepTimerFromShortcut);
}

std::int64_t PlaybackController::remainingSleepSeconds(rt::WallTime deadline) {
    const auto left = deadline - rt::mainQueue().clock().wallNow();
    // A deadline that has passed gives 0, never a negative count.
    if (left <= rt::Duration::zero()) return 0;
    const auto second = std::chrono::duration_cast<rt::Duration>(std::chrono::seconds(1));
    // Rounds up to whole seconds. With 1.2 s left, the sum is one tick short of 2.2 s and the
    // division gives 2; exactly 2 s also gives 2, because the subtracted tick keeps it below 3.
    return static_cast<std::int64_t>((left + second - rt::Duration(1)) / second);
}

// Empty exactly when sleepTimerMinutes is, since both values are set and cleared together.
std::optional<rt::WallTime> PlaybackController::sleepTimerDeadline() { return state().sleepDeadline; }
std::optional<std::int64_t> PlaybackController::sleepTimerMinutes() { return state().sleepMinutes; }

}  // namespace tavelo
