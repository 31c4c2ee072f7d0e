/*
 * Builds a playback test around one real player: a scripted engine and recording neighbours note
 * what the player does as plain strings, which a test then compares. The fixture clears the
 * settings first, then builds virtual time, the log sink, the notification record and the fakes,
 * and makePlayer joins them into a live player. Starts and callbacks that are put off wait on the
 * main queue until a test moves virtual time, so a test can look at the state before and after a
 * queue turn. At the end the player is released and the queue drained while the fakes still exist.
 */
#pragma once
// Shared set-up for playback tests: virtual time, captured log lines,
// recorded notifications, clean settings, and fakes for the neighbours.

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/FavoritesListProviding.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlaybackPublishing.h"
#include "Tavelo/playback/PlayerLifecycleObserverCoordinator.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "tests/support/FakeAudioPlayerService.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::testing {

inline Station makeStation(const std::string& name, std::string url = "") {
    Station s;
    s.name = name;
    // Without a url the address ends in the name, so stations with different names get different
    // streams. The name goes in unescaped.
    s.streamURL = url.empty() ? "http://127.0.0.1:9/" + name : url;
    return s;
}

// Records the names (and the station identifier, when one is carried) of the
// playback notifications in posting order.
// The shared fake engine, with control over when a start becomes audible:
// at once (the default), after a delay in virtual time, or never.
class ScriptedEngine : public FakeAudioPlayerService {
public:
    enum class Start { audible, silent, audibleAfter };
    Start start = Start::audible;
    // Read at the moment of a play call when start is audibleAfter, so changing it later does not
    // move a start that is already queued.
    rt::Duration audibleDelay{};
    // Like the custom engine: buffering starts with play and ends after the
    // delay (a delay of zero reports nothing); stop ends it.
    std::optional<rt::Duration> bufferingEndsAfter;

    // Both queued tasks capture this. They are cancelled here because a task that ran later would
    // write to a destroyed engine.
    ~ScriptedEngine() override {
        pending_.cancel();
        buffering_.cancel();
    }
    void play(const Station& s) override { begin("play", s); }
    void playForced(const Station& s) override { begin("playForced", s); }
    void playWithFastStart(const Station& s) override { begin("playWithFastStart", s); }
    void stop() override {
        // The pending start goes first: with a delay of 1 s and a stop at 400 ms, playing would
        // otherwise turn true again at 1 s.
        pending_.cancel();
        buffering_.cancel();
        FakeAudioPlayerService::stop();
        // Sent even if buffering has already ended, so a listener has to accept a second false.
        if (bufferingEndsAfter && onBufferingChanged) onBufferingChanged(false);
    }

private:
    // The three play verbs share this path instead of the base class methods. It notes the verb
    // and station as one string, such as "playForced A", sets playing by the script and then opens
    // a buffering period if one is asked for.
    void begin(const char* verb, const Station& s) {
        station = s;
        calls.push_back(std::string(verb) + " " + s.name);
        switch (start) {
        case Start::audible: playing = true; break;
        case Start::silent: playing = false; break;
        case Start::audibleAfter:
            playing = false;
            pending_ = rt::mainQueue().postAfter(audibleDelay, [this] { playing = true; });
            break;
        }
        if (bufferingEndsAfter) {
            // The listener hears true from inside the play call, before the caller gets control
            // back.
            if (onBufferingChanged) onBufferingChanged(true);
            // A new start replaces the end of the earlier buffering period. With 500 ms and starts
            // at 0 and 300 ms, false is reported once, at 800 ms, and not in the middle of the
            // second period.
            buffering_.cancel();
            buffering_ = rt::mainQueue().postAfter(*bufferingEndsAfter, [this] {
                if (onBufferingChanged) onBufferingChanged(false);
            });
        }
    }
    rt::Cancellable pending_;
    rt::Cancellable buffering_;
};

// The callbacks capture this, so the log has to stay at one address, as it does as a fixture
// member. An entry is the notification's name, followed by the station identifier and the minutes
// where they are carried, with a space before each.
class NotificationLog {
public:
    NotificationLog() {
        for (const char* name :
             {notification::playStationFromShortcut, notification::stopPlaybackFromShortcut,
              notification::currentStationDidChange, notification::playbackStateDidChange,
              notification::setSleepTimerFromShortcut, notification::cancelSleepTimerFromShortcut}) {
            tokens_.push_back(rt::NotificationCenter::shared().addObserver(name, [this](const rt::Notification& n) {
                std::string entry = n.name;
                if (auto id = notificationStationID(n)) entry += " " + *id;
                if (auto minutes = notificationMinutes(n)) entry += " " + std::to_string(*minutes);
                entries.push_back(entry);
            }));
        }
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        // Adds 1 for an entry that is the bare name or starts with the name and a space. The space
        // keeps a name from matching a longer one that begins with it.
        for (const auto& e : entries) n += e == name || e.rfind(name + " ", 0) == 0;
        return n;
    }
    std::vector<std::string> entries;

private:
    std::vector<rt::ObserverToken> tokens_;
};

class FakeFavorites : public FavoritesListProviding {
public:
    std::vector<Station> list;
    // Tests call this handler by hand. Changing list alone tells the player nothing.
    std::function<void(const std::vector<Station>&)> onChanged;
    std::vector<std::string> selected;

    std::vector<Station> favorites() const override { return list; }
    void setOnFavoritesChanged(std::function<void(const std::vector<Station>&)> handler) override {
        onChanged = std::move(handler);
    }
    void selectStream(const FavoriteStationStream& stream, const Uuid& id) override {
        selected.push_back(stream.streamURL + " " + id.uuidString());
    }
};

class FakeOwnership : public PlaybackOwnershipClaiming {
public:
    // A claim without a station identifier is kept as an empty optional, so the size is the number
    // of claims.
    std::vector<std::optional<Uuid>> claims;
    void noteLocalPlaybackStarted(const std::optional<Uuid>& id) override { claims.push_back(id); }
};

class PlaybackTest : public ::testing::Test {
protected:
    // Returns a value so that it can initialise a member and run before the others are built. A
    // setting that a test starts to write belongs in this list, or its value stays in the shared
    // store for the next test.
    static bool cleanState() {
        PlaybackController::reset();
        auto& store = foundation::SettingsStore::standard();
        for (const char* key : {"favorites_v1", settingsKey::currentStationID, settingsKey::wasPlayingOnQuit,
                                settingsKey::prevNextMode, settingsKey::bufferingMode, settingsKey::streamFallback,
                                settingsKey::manualWifiBuffer, settingsKey::manualCellularBuffer,
                                settingsKey::wifiBuffer, settingsKey::cellularBuffer, settingsKey::songHistoryEnabled,
                                RecentStationsStore::key}) {
            store.remove(key);
        }
        return true;
    }
    // The body runs before the members are destroyed, so work that is still queued finishes here
    // with the engine and fakes alive, and not in the next test.
    ~PlaybackTest() override {
        player.reset();
        PlaybackController::reset();
        vt.runUntilIdle();
    }

    static KeyValueStore& defaults() { return UserDefaultsKeyValueStore::standard(); }

    // Writes to the settings and leaves the fake's list alone. A test that needs the station in
    // both places sets both.
    void storeFavorites(const std::vector<Station>& stations) {
        const std::string encoded = Station::encodeList(stations);
        foundation::SettingsStore::standard().set("favorites_v1", foundation::Data(encoded.begin(), encoded.end()));
    }

    // A live player on `engine`, linked to `favorites` and registered.
    std::shared_ptr<PlayerViewModel> makePlayer(bool registerWithController = true) {
        PlayerDependencies deps;
        deps.recentStations = &recent;
        deps.ownership = ownership;
        // Captures the fixture, which therefore has to outlive the player.
        deps.handleRecoveryFailed = [this](PlayerViewModel&) { ++recoveryFailures; };
        player = PlayerViewModel::create(engine, nullptr, defaults(), deps);
        player->attachFavorites(favorites);
        // Makes now-playing pushes show up among the engine's calls, which is why transportCalls
        // filters them out.
        player->addNowPlayingObserver(engine);
        if (registerWithController) PlaybackController::registerPlayerViewModel(player);
        return player;
    }

    std::vector<std::string> shortcutLines() const { return sink.messages("Shortcuts"); }
    // The engine calls that start, stop or select (not the now-playing pushes).
    std::vector<std::string> transportCalls() const { return transportCalls(*engine); }
    static std::vector<std::string> transportCalls(const FakeAudioPlayerService& fake) {
        std::vector<std::string> out;
        for (const auto& c : fake.calls) {
            // The prefix "play" covers all three play verbs. "stop" carries no station name and is
            // compared whole.
            if (c.rfind("play", 0) == 0 || c == "stop" || c.rfind("setCurrentStation", 0) == 0) out.push_back(c);
        }
        return out;
    }

    bool cleaned_ = cleanState();  // first: later members read the settings
    // Declared before the engine and so destroyed after it, since the engine's destructor still
    // cancels tasks queued in virtual time.
    rt::VirtualTime vt;
    log::MemorySink sink;
    NotificationLog notes;
    RecentStationsStore recent{foundation::SettingsStore::standard(), rt::NotificationCenter::shared()};
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<FakeFavorites> favorites = std::make_shared<FakeFavorites>();
    std::shared_ptr<FakeOwnership> ownership = std::make_shared<FakeOwnership>();
    std::shared_ptr<PlayerViewModel> player;
    int recoveryFailures = 0;
};

inline PlaybackCommand command(PlaybackCommandAction action,
                               PlaybackCommandContext context = PlaybackCommandContext::preserve(),
                               PlaybackCommandSource source = PlaybackCommandSource::shortcut, bool force = false,
                               CurrentStationSelectionBehavior behavior = CurrentStationSelectionBehavior::restartPlayback,
                               bool openPlayer = false) {
    // The braces fill the command by position, so this order has to follow the order of its
    // fields.
    return PlaybackCommand{source, std::move(action), context, force, behavior, openPlayer};
}

}  // namespace tavelo::testing
