// The built program on a private session bus, playing loopback streams: every
// intent through `gdbus call`, launcher actions, the search provider, and two
// programs that share one cloud folder.

#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramHome.h"

#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/model/Station.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <map>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the name and the address are set, so the id is whatever a new Station starts with. The
// tests compare ids as text, so the station written into a ProgramHome and the one an expected
// reply is built from have to be the same object or a copy of it.
Station rigStation(const std::string& name, const std::string& url) {
    Station s;
    s.name = name;
    s.streamURL = url;
    return s;
}

// Holds what the tests built on it share: one session bus, one Icecast with two mounts, and
// helpers that run gdbus and playerctl and hand back their text. The programs themselves are
// locals of each test body, so they are destroyed before the bus and the streams they use.
class DesktopProgramTest : public ::testing::Test {
protected:
    // The peers are checked before anything is fed to them. The stations come last because their
    // addresses are taken from the running rig, and the wait for both mounts means a test can ask
    // for playback at once without finding a mount still absent.
    void SetUp() override {
        TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
        TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
        ASSERT_TRUE(rig.feedMp3("/jazz.mp3", 440));
        ASSERT_TRUE(rig.feedMp3("/rock.mp3", 880));
        ASSERT_TRUE(rig.waitForMount("/jazz.mp3"));
        ASSERT_TRUE(rig.waitForMount("/rock.mp3"));
        jazz = rigStation("Café Jazz", rig.url("/jazz.mp3"));
        rock = rigStation("Rock", rig.url("/rock.mp3"));
    }

    PrivateSessionBus::Result call(const std::string& method, std::vector<std::string> args = {},
                                   const std::string& path = "/app/tavelo/Tavelo",
                                   const std::string& interface = "app.tavelo.Tavelo.Intents") const {
        return callOn(bus, method, std::move(args), path, interface);
    }
    // Static and given its bus, so that the tests with two computers can address either one
    // through the same code. Each argument is one argv element in gdbus's own value syntax: a
    // string brings its quotes along, as in 'stable', an array looks like ['a', 'b'], and a number
    // stands bare.
    static PrivateSessionBus::Result callOn(const PrivateSessionBus& on, const std::string& method,
                                            std::vector<std::string> args = {},
                                            const std::string& path = "/app/tavelo/Tavelo",
                                            const std::string& interface = "app.tavelo.Tavelo.Intents") {
        std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                                      path, "--method", interface + "." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        return on.run(argv, 25s);
    }
    // The text keeps playerctl's line end, which is why statuses are compared with "Playing\n" and
    // not "Playing".
    static std::string statusOn(const PrivateSessionBus& on) {
        return on.run({"playerctl", "-p", "tavelo", "status"}).output;
    }
    std::string status() const { return statusOn(bus); }
    // The desktop's media controls show a stop as "Paused" or "Stopped".
    static bool stopped(const std::string& status) { return status == "Paused\n" || status == "Stopped\n"; }
    // Nothing is escaped, so the text must not hold a single quote or a backslash. The ids, action
    // names and item names passed here hold neither.
    static std::string quoted(const std::string& s) { return "'" + s + "'"; }

    PrivateSessionBus bus;
    IcecastRig rig;
    Station jazz, rock;
};

// One program runs through the whole test, so each step starts from the state the step before it
// left. Moving a call changes what the later ones should answer.
TEST_F(DesktopProgramTest, EveryIntentAnswersOverTheBus) {
    ProgramHome home("intents", {jazz, rock});
    const fs::path signals = home.root / "signals.txt";
    // The monitor starts before the program, so signals sent during startup are also in the file
    // that is searched near the end.
    const pid_t monitor = bus.spawn({"gdbus", "monitor", "--session", "--dest", "app.tavelo.Tavelo"}, signals.string());
    TaveloProcess program({}, home.log(), home.env);
    ASSERT_TRUE(cameUp(home.log()))
        << fileText(home.log());
    const std::string jazzID = jazz.id.uuidString(), rockID = rock.id.uuidString();
    // Reads the log afresh on each call, so it can be polled. It searches the whole run so far: a
    // line written by an earlier step satisfies it too, and a step that wants proof of its own
    // needs text no earlier step has logged.
    auto logged = [&](const std::string& text) { return fileText(home.log()).find(text) != std::string::npos; };
    // The player view model is registered once, and said once.
    const std::string started = fileText(home.log());
    // The second search starts one character after the first hit, so it can only find another
    // occurrence.
    const auto first = started.find("Registered player view model");
    ASSERT_NE(first, std::string::npos) << started;
    EXPECT_EQ(started.find("Registered player view model", first + 1), std::string::npos) << started;

    // Play replies once audio plays.
    auto played = call("PlayFavoriteStation", {quoted(jazzID)});
    // The call returns only after audio has started, so the log line is expected at once. The
    // media controls are asked through another program and get a few seconds to follow.
    EXPECT_EQ(played.output, "()\n");
    EXPECT_TRUE(logged("Play shortcut reached audio after ")) << fileText(home.log());
    EXPECT_TRUE(waitFor([&] { return status() == "Playing\n"; }, 5s));
    // rfind with position 0 tests for a prefix: the reply has to begin with the station, and
    // whatever the stream adds after the name is left open.
    EXPECT_EQ(call("WhatsPlaying").output.rfind("('Caf\u00e9 Jazz", 0), 0u);

    struct Row {
        const char* method;
        std::vector<std::string> args;
        int exitCode;
        std::string reply;    // exact stdout, when not empty
        std::string logLine;  // in the program's log, when not empty
    };
    // The order matters. 500 minutes are cut to 360. Jazz is still playing when the widget first
    // names Rock, so that row plays Rock; the next names Rock again, now the current station, and
    // pauses it. StopPlayback precedes RecognizeSong so that there is nothing to recognize. In
    // Stations the unknown id 'nope' is dropped from the reply and does not fail the call.
    const std::vector<Row> table = {
        {"SetSleepTimer", {"500"}, 0, "()\n", "Start timer shortcut started minutes=360"},
        {"CancelSleepTimer", {}, 0, "()\n", "Cancel timer shortcut started"},
        {"SetSleepTimer", {"0"}, 1, "", ""},                 // a missing value without a display
        {"PlayFavoriteStation", {"''"}, 1, "", ""},          // the same
        {"SetBuffering", {"''"}, 1, "", ""},
        {"PlayFavoriteStation", {quoted(std::string(5000, 'x'))}, 1, "", ""},  // refused unread
        {"SetBuffering", {"'stable'"}, 0, "()\n", "Set buffering shortcut mode=stable"},
        {"SuggestedStations", {}, 0, "([('" + jazzID + "', 'Caf\u00e9 Jazz'), ('" + rockID + "', 'Rock')],)\n", ""},
        {"Stations", {"['" + rockID + "', 'nope']"}, 0, "([('" + rockID + "', 'Rock')],)\n", ""},
        {"WidgetPlayStation", {quoted("toggle::" + rockID)}, 0, "()\n", "Widget play/pause -> play id=" + rockID},
        {"WidgetPlayStation", {quoted(rockID)}, 0, "()\n", "Widget play/pause -> pause id=" + rockID},
        {"ContinueActivity", {}, 0, "(false,)\n", ""},  // only this device's activity exists
        {"StopPlayback", {}, 0, "()\n", "Stop shortcut started"},
        {"RecognizeSong", {}, 0, "('Nothing playing', 'Nothing is playing right now.')\n", ""},
        {"WhatsPlaying", {}, 0, "", ""},
    };
    // An empty reply or logLine means that nothing is checked there, not that the output must be
    // empty. The log is polled because its line may reach the file after the reply has reached
    // gdbus.
    for (const auto& row : table) {
        SCOPED_TRACE(row.method + std::string(" ") + (row.args.empty() ? "" : row.args[0]));
        const auto r = call(row.method, row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        if (!row.reply.empty()) EXPECT_EQ(r.output, row.reply);
        if (!row.logLine.empty()) EXPECT_TRUE(waitFor([&] { return logged(row.logLine); }, 5s)) << fileText(home.log());
    }
    EXPECT_TRUE(waitFor([&] { return status() != "Playing\n"; }, 5s));
    // The mode called 'stable' on the bus is stored under the raw value "relaxed", so that is the
    // word to look for in the settings file.
    EXPECT_TRUE(waitFor([&] { return fileText(home.settingsFile()).find("\"relaxed\"") != std::string::npos; }, 5s));

    // A launcher action, then the search provider.
    call("ActivateAction", {"'next'", "[]", "{}"}, "/app/tavelo/Tavelo", "org.freedesktop.Application");
    EXPECT_TRUE(waitFor([&] { return logged("Next shortcut started"); }, 5s));
    // The search provider is an object of its own below the application's path and has its own
    // interface, so both defaults of call() are replaced.
    const std::string sp = "/app/tavelo/Tavelo/SearchProvider", spi = "org.gnome.Shell.SearchProvider2";
    const std::string jazzItem = "favoriteStations/" + jazzID;
    // CAFE finds Café without regard to case or accent. In the next query 'str' begins no word of
    // either name, so both favorites come back through a keyword, in the order of the list. The
    // subsearch then looks only among the results it is handed.
    EXPECT_EQ(call("GetInitialResultSet", {"['CAFE']"}, sp, spi).output, "(['" + jazzItem + "'],)\n");
    EXPECT_EQ(call("GetInitialResultSet", {"['str']"}, sp, spi).output,
              "(['" + jazzItem + "', 'favoriteStations/" + rockID + "'],)\n");
    EXPECT_EQ(call("GetSubsearchResultSet", {"['" + jazzItem + "']", "['caf']"}, sp, spi).output, "(['" + jazzItem + "'],)\n");
    EXPECT_NE(call("GetResultMetas", {"['" + jazzItem + "']"}, sp, spi).output.find("'description': <'Internet stream'>"),
              std::string::npos);
    // Playback is stopped first, so that the "Playing" awaited below comes from the activated
    // search result.
    call("StopPlayback");
    call("ActivateResult", {quoted(jazzItem), "['jaz']", "0"}, sp, spi);
    EXPECT_TRUE(waitFor([&] { return logged("Spotlight playback started id=" + jazzID); }, 5s));
    EXPECT_TRUE(waitFor([&] { return status() == "Playing\n"; }, 15s));

    // The widget's files follow, the widgets are told to reload, and a quit while
    // playing leaves a snapshot that says not playing.
    const fs::path snapshot = home.root / "data/tavelo/shared/homeWidgetSnapshot.json";
    // The snapshot is written by the running program in its own time, so it is polled. Once it
    // says playing, the station list in the same file is checked directly; Jazz has to be its
    // first entry, as in the home's favorites.
    EXPECT_TRUE(waitFor([&] { return fileText(snapshot).find("\"isPlaying\":true") != std::string::npos; }, 5s))
        << fileText(snapshot);
    EXPECT_NE(fileText(snapshot).find("\"allStations\":[{\"id\":\"" + jazzID + "\""), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return fileText(signals).find("app.tavelo.Tavelo.Widgets.ReloadAllTimelines") != std::string::npos; }, 5s))
        << fileText(signals);
    bus.stopProcess(monitor);
    // The snapshot is read without waiting afterwards: the program has ended by then, so the "not
    // playing" state must have been written before it exited.
    EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(home.log());
    EXPECT_NE(fileText(snapshot).find("\"isPlaying\":false"), std::string::npos) << fileText(snapshot);
}

// GNOME Shell's search finds a favorite by the start of any word of its name
// or a keyword, blind to case and accents, every term alike.
TEST(DesktopSearch, FindsAFavoriteByTheStartOfAnyWordOfItsName) {
    // No stream is played here, so this test does without the fixture and its Icecast. The station
    // addresses only fill the field.
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const Station alpha = rigStation("Alpha Z\u00fcrich 118", "http://127.0.0.1:9/alpha.mp3");
    const Station one = rigStation("Radio One", "http://127.0.0.1:9/one.mp3");
    const Station cafe = rigStation("Caf\u00e9 Ol\u00e9 Lounge", "http://127.0.0.1:9/cafe.mp3");
    ProgramHome home("search-words", {alpha, one, cafe});
    TaveloProcess program({}, home.log(), home.env);
    ASSERT_TRUE(cameUp(home.log())) << fileText(home.log());

    const auto item = [](const Station& s) { return "favoriteStations/" + s.id.uuidString(); };
    // Builds the text gdbus prints for a list of strings. An empty list carries its type, "@as
    // []", since it has no element to show it. The opening "([" is two characters long, so a size
    // above 2 means an item is already there and a comma is due: two finds give (['a', 'b'],).
    const auto reply = [&](const std::vector<const Station*>& found) {
        if (found.empty()) return std::string("(@as [],)\n");
        std::string out = "([";
        for (const Station* s : found) out += (out.size() > 2 ? ", '" : "'") + item(*s) + "'";
        return out + "],)\n";
    };
    const std::string path = "/app/tavelo/Tavelo/SearchProvider", interface = "org.gnome.Shell.SearchProvider2";
    // The number of arguments picks the method. One argument is the terms of a first search; two
    // are the previous results followed by the terms, which is a subsearch.
    const auto ask = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                                      path, "--method", interface + "." + (args.size() == 1 ? "GetInitialResultSet"
                                                                                            : "GetSubsearchResultSet")};
        argv.insert(argv.end(), args.begin(), args.end());
        return bus.run(argv, 25s).output;
    };
    // All three favorites in list order, as a previous result set that rules nothing out.
    const std::string all = "['" + item(alpha) + "', '" + item(one) + "', '" + item(cafe) + "']";
    struct Case {
        std::vector<std::string> args;  // the terms, after the previous results for a subsearch
        std::vector<const Station*> found;
    };
    // Every term has to match the same station, each at the start of a word: 'one' with 'cafe'
    // finds nothing because no station has both, and 'rich' finds nothing because it sits inside
    // Zürich. 'radio' returns all three although one name contains it, so a keyword matches. 'str'
    // with '11' joins a keyword and the start of 118. In a subsearch for 'o', One and Olé remain.
    const std::vector<Case> cases = {
        {{"['zurich']"}, {&alpha}},
        {{"['Z\u00dcR']"}, {&alpha}},
        {{"['Zu\u0308rich']"}, {&alpha}},  // decomposed
        {{"['one']"}, {&one}},
        {{"['118']"}, {&alpha}},
        {{"['ole', 'lounge']"}, {&cafe}},
        {{"['OL\u00c9 lounge']"}, {&cafe}},  // one term over two words
        {{"['alpha']"}, {&alpha}},
        {{"['rich']"}, {}},
        {{"['ounge']"}, {}},
        {{"['18']"}, {}},
        {{"['one', 'cafe']"}, {}},
        {{"['lounge', 'zur']"}, {}},
        {{"['ole lounge zur']"}, {}},
        {{"['radio']"}, {&alpha, &one, &cafe}},  // the keywords stay
        {{"['STAT', 'one']"}, {&one}},
        {{"['str', '11']"}, {&alpha}},
        {{all, "['one']"}, {&one}},
        {{all, "['o']"}, {&one, &cafe}},
        {{"['" + item(cafe) + "', '" + item(alpha) + "']", "['zur']"}, {&alpha}},
        {{"['" + item(cafe) + "']", "['rich']"}, {}},
    };
    // The trace names the terms, which are the last argument in both forms, and adds the previous
    // results for a subsearch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.args.size() > 1 ? " after " + c.args.front() : ""));
        EXPECT_EQ(ask(c.args), reply(c.found));
    }
    EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(home.log());
}

// A desktop notification server on the private bus (or the one at `address`)
// that keeps what it is shown and can press a notification's action.
class NotificationServer {
public:
    // The name is owned and the object registered by the time the constructor returns, so a server
    // built before the program is there for its first notification. The event loop starts last, so
    // no call is handled on a half-registered object. From then on the handlers run on the loop's
    // thread while the test reads from its own, hence the mutex.
    explicit NotificationServer(const std::string& address = {}) {
        if (address.empty()) {
            connection_ = sdbus::createSessionBusConnection("org.freedesktop.Notifications");
        } else {
            connection_ = sdbus::createSessionBusConnectionWithAddress(address);
            connection_->requestName("org.freedesktop.Notifications");
        }
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/Notifications");
        // A replacement keeps the id it names; a new notification gets the number of Notify calls
        // so far. If the first call gets 1 and the second replaces 1, the list holds two entries
        // and the next new one gets 3, so ids can skip but are not reused. Replacements are
        // appended as well, so shown() counts every Notify call. The entry is pushed before the
        // size is read, so no id is 0, which in this protocol means "replaces nothing".
        object_->registerMethod("Notify")
            .onInterface(kInterface)
            .implementedAs([this](const std::string&, std::uint32_t replaces, const std::string&, const std::string& summary,
                                  const std::string& body, const std::vector<std::string>& actions,
                                  const std::map<std::string, sdbus::Variant>&, std::int32_t) {
                std::lock_guard lock(mutex_);
                shown_.push_back(summary + ": " + body);
                actions_.push_back(actions);
                return replaces != 0 ? replaces : std::uint32_t(shown_.size());
            });
        object_->registerMethod("CloseNotification").onInterface(kInterface).implementedAs([this](std::uint32_t id) {
            std::lock_guard lock(mutex_);
            closed_.push_back(id);
        });
        // The signal has to be declared before finishRegistration, which publishes the interface;
        // invoke() emits it later.
        object_->registerSignal("ActionInvoked").onInterface(kInterface).withParameters<std::uint32_t, std::string>();
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    // The loop has to stop before the members go: its thread runs handlers that use the mutex and
    // the lists, and those are destroyed ahead of the connection.
    ~NotificationServer() { connection_->leaveEventLoop(); }
    // Returns a copy made under the lock, so a waiting test compares a settled list while further
    // notifications may be arriving.
    std::vector<std::string> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::vector<std::string>> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    // The user presses the action `key` of notification `id` (ids count from 1).
    void invoke(std::uint32_t id, const std::string& key) {
        object_->emitSignal("ActionInvoked").onInterface(kInterface).withArguments(id, key);
    }

private:
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // Declared before the object, and so destroyed after it, because the object is registered on
    // this connection.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<std::vector<std::string>> actions_;
    std::vector<std::uint32_t> closed_;
};

TEST_F(DesktopProgramTest, LauncherActionsAnswerWithDesktopNotifications) {
    // Built before the program starts, so the notification service already has an owner when the
    // first action wants to show something.
    NotificationServer notifications;
    ProgramHome home("actions", {jazz, rock});
    TaveloProcess program({}, home.log(), home.env);
    ASSERT_TRUE(cameUp(home.log()))
        << fileText(home.log());
    auto action = [&](const std::string& name) {
        // The call's own output is ignored: the result of a launcher action is the notification it
        // leads to.
        call("ActivateAction", {quoted(name), "[]", "{}"}, "/app/tavelo/Tavelo", "org.freedesktop.Application");
    };
    action("whats-playing");
    action("set-sleep-timer");  // its value cannot be asked without a display
    // The whole list is compared, so both the order and the absence of a third notification count.
    // The timer action cannot ask for its minutes here, and its question is shown as the
    // notification's body instead.
    const std::vector<std::string> expected{"What's Playing: Nothing is playing right now.",
                                            std::string("Start Timer: ") +
                                                "After how many minutes should playback stop? (1\u2013360)"};
    EXPECT_TRUE(waitFor([&] { return notifications.shown() == expected; }, 5s)) << notifications.shown().size();
    EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(home.log());
}

// Two computers: each program with its own home and session bus, one synced cloud folder.
TEST_F(DesktopProgramTest, TwoProgramsOnOneCloudFolderHandOverPlayback) {
    // The fixture's bus belongs to computer A and this one to computer B. Both programs claim the
    // same bus name, so they need a bus each, and the cloud folder is the link between them.
    PrivateSessionBus busB;
    TAVELO_REQUIRE_PEER(busB.started(), "dbus-daemon", busB.failure());
    // The folder has a name of its own in each cloud test, so the records of one test do not turn
    // up in another.
    const fs::path cloud = fs::path(std::getenv("HOME")) / "synced-cloud";
    fs::create_directories(cloud);
    const foundation::Dictionary settings{{"cloudStoreDirectory", foundation::Value(cloud.string())},
                                          {"stopOtherDevicesOnPlay", foundation::Value(true)}};
    ProgramHome homeA("device-a", {jazz, rock}, settings), homeB("device-b", {jazz, rock}, settings);
    TaveloProcess a({}, homeA.log(), homeA.envOn(bus.address()));
    TaveloProcess b({}, homeB.log(), homeB.envOn(busB.address()));
    // Both programs are up before either plays, so what follows is a change seen by a running
    // program and not something found at startup.
    for (auto* home : {&homeA, &homeB}) {
        ASSERT_TRUE(cameUp(home->log()))
            << fileText(home->log());
    }
    auto loggedA = [&](const std::string& text) { return fileText(homeA.log()).find(text) != std::string::npos; };

    // B starts while A plays: A stops.
    ASSERT_EQ(callOn(bus, "PlayFavoriteStation", {quoted(jazz.id.uuidString())}).output, "()\n");
    ASSERT_EQ(statusOn(bus), "Playing\n");
    // This play on B is the only request made; nothing is sent to A. A has to learn of it through
    // the folder, so its stop is polled.
    ASSERT_EQ(callOn(busB, "PlayFavoriteStation", {quoted(rock.id.uuidString())}).output, "()\n");
    EXPECT_TRUE(waitFor([&] { return stopped(statusOn(bus)); }, 10s)) << statusOn(bus);
    EXPECT_TRUE(loggedA("Stopping local playback due to remote owner device=")) << fileText(homeA.log());
    // The logged id is Rock's, which B plays, and not that of Jazz, which A was playing: the line
    // describes the remote record.
    EXPECT_TRUE(loggedA(" platform=linux stationID=" + rock.id.uuidString()));
    EXPECT_EQ(statusOn(busB), "Playing\n");

    // A setting made on B reaches A's settings file.
    EXPECT_EQ(callOn(busB, "SetBuffering", {"'stable'"}).output, "()\n");
    // The raw value again: 'stable' set on B appears as "relaxed" in A's file.
    EXPECT_TRUE(waitFor([&] { return fileText(homeA.settingsFile()).find("\"relaxed\"") != std::string::npos; }, 10s))
        << fileText(homeA.settingsFile());

    // With the setting off everywhere, B continues what A plays, and A stops all the same.
    {
        // The test writes to the folder itself, like one more computer. The braces end the store's
        // life before the wait begins.
        foundation::CloudKeyValueStore server(cloud);
        server.set("stopOtherDevicesOnPlay", foundation::Value(false));
    }
    // Both spellings are accepted, with and without a space after the colon, so the check does not
    // depend on how the file is laid out.
    EXPECT_TRUE(waitFor([&] { return fileText(homeA.settingsFile()).find("\"stopOtherDevicesOnPlay\": false") != std::string::npos ||
                                     fileText(homeA.settingsFile()).find("\"stopOtherDevicesOnPlay\":false") != std::string::npos; }, 10s))
        << fileText(homeA.settingsFile());
    // B is silenced first so that its later "Playing" can only come from continuing. With the
    // setting off, A's start is no longer what stops it.
    callOn(busB, "StopPlayback");
    ASSERT_EQ(callOn(bus, "PlayFavoriteStation", {quoted(jazz.id.uuidString())}).output, "()\n");
    // Each poll is a real request. It answers false until A's activity has reached B; the first
    // true ends the polling, so B is asked to continue only once.
    EXPECT_TRUE(waitFor([&] { return callOn(busB, "ContinueActivity").output == "(true,)\n"; }, 10s))
        << fileText(homeB.log());
    EXPECT_TRUE(waitFor([&] { return stopped(statusOn(bus)); }, 10s)) << statusOn(bus);
    // B last played Rock, so Jazz in its answer shows that it took over A's station and did not
    // resume its own.
    EXPECT_TRUE(waitFor([&] { return callOn(busB, "WhatsPlaying").output.rfind("('Caf\u00e9 Jazz", 0) == 0; }, 10s));
    EXPECT_TRUE(waitFor([&] { return statusOn(busB) == "Playing\n"; }, 15s));

    EXPECT_TRUE(a.terminate(test::kExitBound)) << fileText(homeA.log());
    EXPECT_TRUE(b.terminate(test::kExitBound)) << fileText(homeB.log());
}

// A source client's title with characters outside Latin-1: Icecast sends them as
// character references on an MP3 mount, and both engines show the characters,
// split into artist and title, in what is playing and in the media controls.
TEST_F(DesktopProgramTest, TitlesWithCharacterReferencesShowTheirCharactersWithEitherEngine) {
    // The title is set before either program starts, so each engine meets it on a mount that
    // already carries it.
    ASSERT_TRUE(rig.setStreamTitle("/jazz.mp3", "M\u00fcller \u2013 Sommerlied", "UTF-8"));
    // Each engine gets a program and a home of its own, so nothing stored by the first run can
    // supply the title in the second.
    for (const bool ownEngine : {true, false}) {
        SCOPED_TRACE(ownEngine ? "own engine" : "system player");
        ProgramHome home(ownEngine ? "references-own" : "references-system", {jazz},
                         {{"useExperimentalEngine", foundation::Value(ownEngine)},
                          {"appleMusicLookup", foundation::Value(false)}});
        TaveloProcess program({}, home.log(), home.env);
        ASSERT_TRUE(cameUp(home.log())) << fileText(home.log());
        ASSERT_EQ(call("PlayFavoriteStation", {quoted(jazz.id.uuidString())}).output, "()\n") << fileText(home.log());
        // The stream's "Müller – Sommerlied" is split at its en dash into artist and title, and
        // the parts are joined to the station name with em dashes. The reply carries this same
        // text in both of its values.
        const std::string shown = "Caf\u00e9 Jazz \u2014 M\u00fcller \u2014 Sommerlied";
        // Playback can be reported before the title has arrived, so the exact reply is polled.
        // Once it is there, the artist and title are read from the media controls without a
        // further wait.
        EXPECT_TRUE(waitFor([&] { return call("WhatsPlaying").output == "('" + shown + "', '" + shown + "')\n"; }, 20s))
            << call("WhatsPlaying").output << fileText(home.log());
        EXPECT_EQ(bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:artist"}).output, "M\u00fcller\n");
        EXPECT_EQ(bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:title"}).output, "Sommerlied\n");
        EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(home.log());
    }
}

// Two computers on one cloud folder: what one plays is offered on the other as
// a desktop notification once, its "Continue" action continues it there, and
// quitting takes the record away.
TEST_F(DesktopProgramTest, AnotherComputersActivityIsOfferedAsANotificationThatContinuesIt) {
    PrivateSessionBus busB;
    TAVELO_REQUIRE_PEER(busB.started(), "dbus-daemon", busB.failure());
    // Listens on B's bus alone, as the offer is expected on the computer that is not playing. It
    // has to exist before B's program starts.
    NotificationServer notificationsB(busB.address());
    const fs::path cloud = fs::path(std::getenv("HOME")) / "handoff-cloud";
    fs::create_directories(cloud);
    const foundation::Dictionary settings{{"cloudStoreDirectory", foundation::Value(cloud.string())},
                                          {"appleMusicLookup", foundation::Value(false)}};
    ProgramHome homeA("handoff-a", {jazz, rock}, settings), homeB("handoff-b", {jazz, rock}, settings);
    TaveloProcess a({}, homeA.log(), homeA.envOn(bus.address()));
    TaveloProcess b({}, homeB.log(), homeB.envOn(busB.address()));
    for (auto* home : {&homeA, &homeB}) {
        ASSERT_TRUE(cameUp(home->log()))
            << fileText(home->log());
    }
    // Opens the store anew on each call, so it reads what is in the folder now. A missing record
    // gives an empty string, which serves both the waits for a record and the last check that it
    // is gone.
    auto record = [&] {
        foundation::CloudKeyValueStore server(cloud);
        auto data = server.data("app.tavelo.Tavelo.nowPlaying");
        return data ? std::string(data->begin(), data->end()) : std::string();
    };

    ASSERT_EQ(callOn(bus, "PlayFavoriteStation", {quoted(jazz.id.uuidString())}).output, "()\n");
    ASSERT_TRUE(waitFor([&] { return !notificationsB.shown().empty(); }, 15s)) << fileText(homeB.log());
    // Only the text up to "Playing on " is compared, because what follows depends on the machine
    // running the test.
    EXPECT_EQ(notificationsB.shown().front().rfind("Caf\u00e9 Jazz: Playing on ", 0), 0u) << notificationsB.shown().front();
    // The list alternates key and label: "continue" is the key that invoke() sends back,
    // "Continue" the text on the button.
    EXPECT_EQ(notificationsB.actions().front(), (std::vector<std::string>{"continue", "Continue"}));
    // A new title republishes the record: it is not offered again.
    ASSERT_TRUE(rig.setStreamTitle("/jazz.mp3", "Some Band - Some Song"));
    ASSERT_TRUE(waitFor([&] { return record().find("Some Song") != std::string::npos; }, 15s)) << record();
    std::this_thread::sleep_for(1s);  // the change reaches B through the folder
    // That something does not happen cannot be polled for, hence the fixed pause above.
    // Replacements are counted too, so a size of 1 also rules out an update of the first
    // notification.
    EXPECT_EQ(notificationsB.shown().size(), 1u);

    // The first Notify call that replaces nothing gets id 1, so this presses the button of the
    // offer seen above.
    notificationsB.invoke(1, "continue");
    EXPECT_TRUE(waitFor([&] { return statusOn(busB) == "Playing\n"; }, 15s)) << fileText(homeB.log());
    EXPECT_TRUE(waitFor([&] { return stopped(statusOn(bus)); }, 10s)) << statusOn(bus);
    EXPECT_NE(fileText(homeB.log()).find("Continuing handoff station=Caf\u00e9 Jazz"), std::string::npos);

    // B now publishes; quitting withdraws its record.
    ASSERT_TRUE(waitFor([&] { return !record().empty(); }, 10s));
    EXPECT_TRUE(b.terminate(test::kExitBound)) << fileText(homeB.log());
    // Read as soon as B has ended, so B must withdraw its record before it exits. A is still
    // running, and the empty result also shows that it has not put a record of its own back.
    EXPECT_EQ(record(), "");
    EXPECT_TRUE(a.terminate(test::kExitBound)) << fileText(homeA.log());
}

// Another computer leaves a favorites list with one unreadable station in the
// cloud folder: the running program keeps its own list, in memory and on disk,
// so the intents (which read the stored list) still find its favorites.
TEST_F(DesktopProgramTest, ACloudListWithAnUnreadableStationNeverReachesTheLocalList) {
    const fs::path cloud = fs::path(std::getenv("HOME")) / "favorites-cloud";
    fs::create_directories(cloud);
    // Only Rock is a local favorite. Jazz will exist in the cloud list alone, so any sight of it
    // locally means that list got through.
    ProgramHome home("unreadable-cloud", {rock}, {{"cloudStoreDirectory", foundation::Value(cloud.string())}});
    TaveloProcess program({}, home.log(), home.env);
    ASSERT_TRUE(cameUp(home.log()))
        << fileText(home.log());
    // Valid JSON with one good station, Jazz, and one without a name. The good entry matters: it
    // shows that the readable part of such a list is not taken over either.
    const std::string mixed = "[" + jazz.toJson().dump() + R"(,{"streamURL":"http://nameless"}])";
    {
        // Written while the program runs, so the list arrives as a change from outside and not as
        // part of the startup.
        foundation::CloudKeyValueStore server(cloud);
        ASSERT_TRUE(server.set("favorites_v1", foundation::Value(foundation::Data(mixed.begin(), mixed.end()))));
    }
    // The unreadable list is kept aside once the program has read it.
    ASSERT_TRUE(waitFor([&] { return fileText(home.settingsFile()).find("favorites_v1.unreadable") != std::string::npos; }, 15s))
        << fileText(home.settingsFile());
    const std::string rockID = rock.id.uuidString();
    EXPECT_EQ(call("SuggestedStations").output, "([('" + rockID + "', 'Rock')],)\n");
    EXPECT_EQ(call("PlayFavoriteStation", {quoted(rockID)}).output, "()\n");
    EXPECT_TRUE(waitFor([&] { return status() == "Playing\n"; }, 15s)) << fileText(home.log());
    EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(home.log());
    // Opened after the program has ended, so this is the list it left on disk. Comparing with
    // exactly one station rules out both a lost Rock and an added Jazz.
    foundation::SettingsStore stored(home.settingsFile());
    const auto list = stored.data("favorites_v1");
    ASSERT_TRUE(list);
    EXPECT_EQ(Station::decodeList(std::string(list->begin(), list->end())), std::vector<Station>{rock});
}

}  // namespace
}  // namespace tavelo::test
