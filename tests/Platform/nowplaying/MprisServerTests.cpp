/*
 * Runs an MPRIS server on a private session bus and looks at it from outside, through playerctl as
 * a child process and through sdbus-c++ proxies on connections of their own. Most tests write to a
 * NowPlayingInfoCenter, let the server publish it, and compare what a client reads or is
 * signalled. Client calls block while the server needs the main queue to answer, so they go
 * through callWhilePumping, and waits for signals or commands go through pumpUntil. Signal
 * handlers run on an event loop thread, so what they record is guarded by a mutex. One test uses
 * the centre alone and needs no bus.
 */
#include "Platform/nowplaying/MprisServer.h"

#include "Platform/dbus/Bus.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace tavelo::nowplaying {
namespace {

using namespace std::chrono_literals;

// Every call makes a separate image, so a test that means to write the same artwork twice keeps
// one result and passes it again. The 16 pixel width is what the artwork test looks for after
// decoding the published file.
Artwork redSquare() {
    auto canvas = image::Image::transparentCanvas(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) canvas->setPixel(x, y, 255, 0, 0, 255);
    return std::make_shared<const image::Image>(*canvas);
}

// The playback state is not part of this value; a test sets it separately with setPlaybackState.
// The album is fixed, so tests can expect "Radio Test" without passing it.
NowPlayingInfo songInfo(std::string title, std::string artist, Artwork artwork = nullptr) {
    NowPlayingInfo info;
    info.isLiveStream = true;
    info.playbackRate = 1.0;
    info.title = std::move(title);
    info.artist = std::move(artist);
    info.albumTitle = "Radio Test";
    info.artwork = std::move(artwork);
    return info;
}

// Counts PropertiesChanged of the player interface and remembers the last title seen.
class SignalCounter {
public:
    // The counter listens on its own connection, as a foreign client would. The handler is
    // registered before the event loop starts, so a signal caused after construction is not missed
    // for want of a handler.
    explicit SignalCounter(const std::string& busName) {
        connection_ = sdbus::createSessionBusConnection();
        proxy_ = sdbus::createProxy(*connection_, busName, MprisServer::objectPath);
        proxy_->uponSignal("PropertiesChanged")
            .onInterface("org.freedesktop.DBus.Properties")
            .call([this](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                         const std::vector<std::string>&) {
                // PropertiesChanged is one signal shared by all interfaces of an object, and its
                // first argument names the interface that changed. Without this check changes of
                // other interfaces would be counted too.
                if (interface != MprisServer::playerInterface) return;
                std::lock_guard lock(mutex_);
                // The count goes up even when the signal carries no metadata, such as a change of
                // the playback status alone, so an unexpected signal of that kind shows up as
                // well.
                ++count_;
                if (auto it = changed.find("Metadata"); it != changed.end()) {
                    auto metadata = it->second.get<std::map<std::string, sdbus::Variant>>();
                    if (auto t = metadata.find("xesam:title"); t != metadata.end()) lastTitle_ = t->second.get<std::string>();
                }
            });
        proxy_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    // The handler uses the mutex and the counters, which are declared after the proxy and
    // therefore destroyed before it. The loop has to stop first, or a late signal could reach
    // members that are gone.
    ~SignalCounter() {
        connection_->leaveEventLoop();
        proxy_.reset();
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Only the latest title is kept, so this waits for a title that stays current, not for one
    // that is replaced straight away. The lock is taken afresh for each check, which lets the
    // handler store a title in between.
    bool waitForTitle(rt::VirtualTime& vt, const std::string& title) const {
        return test::pumpUntil(vt, [&] {
            std::lock_guard lock(mutex_);
            return lastTitle_ == title;
        });
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    mutable std::mutex mutex_;
    int count_ = 0;
    std::string lastTitle_;
};

class MprisServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // server without checking it for null.
        ASSERT_TRUE(bus.started()) << bus.failure();
        // The handler is meant to run on the main queue, which the test thread itself turns, so
        // the commands vector has no lock.
        server = MprisServer::start({}, center, [this](MprisCommand command) { commands.push_back(command); });
        ASSERT_NE(server, nullptr);
    }
    // The server answers on the main queue, which keeps turning while a client runs.
    test::PrivateSessionBus::Result runClient(std::vector<std::string> args) {
        return test::callWhilePumping(vt, [this, args] { return bus.run(args); });
    }
    // A failed call turns into a text such as "<exit 1>", which matches no expected value and
    // shows the exit code in the failure message. Good output keeps playerctl's final newline,
    // which is why the expected texts end in one.
    std::string playerctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"playerctl", "-p", "tavelo"});
        const auto result = runClient(args);
        return result.exitCode == 0 ? result.output : "<exit " + std::to_string(result.exitCode) + ">";
    }

    rt::VirtualTime vt;
    test::PrivateSessionBus bus;
    NowPlayingInfoCenter center;
    std::vector<MprisCommand> commands;
    // Declared last so that it is destroyed first, while the bus, the centre and the command list
    // it works with still exist.
    std::unique_ptr<MprisServer> server;
};

TEST_F(MprisServerTest, PlayerctlReadsStationSongAndArtwork) {
    EXPECT_EQ(server->busName(), "org.mpris.MediaPlayer2.tavelo");
    center.setNowPlayingInfo(songInfo("Blue Song", "Some Artist", redSquare()));
    center.setPlaybackState(PlaybackState::playing);

    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "Blue Song\n");
    EXPECT_EQ(playerctl({"metadata", "xesam:artist"}), "Some Artist\n");
    EXPECT_EQ(playerctl({"metadata", "xesam:album"}), "Radio Test\n");
    EXPECT_EQ(playerctl({"status"}), "Playing\n");
    const std::string artUrl = playerctl({"metadata", "mpris:artUrl"});
    ASSERT_EQ(artUrl.rfind("file://", 0), 0u) << artUrl;
    const std::string path = artUrl.substr(7, artUrl.size() - 8);
    EXPECT_NE(path.find("/tavelo/"), std::string::npos);
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration. An unreadable file gives no bytes, and the decoding check below then
    // fails.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto decoded = image::Image::decode(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width(), 16);

    // Without a song the station is the title, and the old art file goes away.
    NowPlayingInfo stationOnly;
    stationOnly.title = "Radio Test";
    center.setNowPlayingInfo(stationOnly);
    center.setPlaybackState(PlaybackState::paused);
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), "Radio Test\n");
    EXPECT_EQ(playerctl({"status"}), "Paused\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(NowPlayingInfoCenter, ShowsNoControlCharactersOfStreamTexts) {
    NowPlayingInfoCenter center;
    // The explicit length of 7 is needed because the artist contains a zero byte, at which a plain
    // literal would end. Each control character becomes one space: CR and LF give two, and of the
    // escape sequence only the escape byte goes while "[2J" stays as ordinary text.
    NowPlayingInfo info = songInfo("Song\r\nForged\x1b[2J", std::string("Art\0ist", 7));
    // The bytes c2 85 are a single character, the control character U+0085, so they become one
    // space and not two. The bytes c3 a9 are a printable letter and must survive, which rules out
    // a filter that looks at single bytes above 7f.
    info.albumTitle = "Radio\xc2\x85One \xc3\xa9";
    center.setNowPlayingInfo(info);
    ASSERT_TRUE(center.nowPlayingInfo());
    EXPECT_EQ(center.nowPlayingInfo()->title, "Song  Forged [2J");
    EXPECT_EQ(center.nowPlayingInfo()->artist, "Art ist");
    EXPECT_EQ(center.nowPlayingInfo()->albumTitle, "Radio One \xc3\xa9");
}

TEST_F(MprisServerTest, RepeatedIdenticalWriteEmitsNothing) {
    SignalCounter counter(server->busName());
    const auto art = redSquare();
    center.setNowPlayingInfo(songInfo("First", "A", art));
    ASSERT_TRUE(counter.waitForTitle(vt, "First"));
    center.setNowPlayingInfo(songInfo("First", "A", art));
    center.setPlaybackState(PlaybackState::stopped);  // unchanged as well
    center.setNowPlayingInfo(songInfo("Second", "A", art));
    // Signals of one sender arrive in order: a signal for the repeat would come first.
    ASSERT_TRUE(counter.waitForTitle(vt, "Second"));
    // One signal for "First" and one for "Second". A signal for the repeated info or for the
    // unchanged state would make it at least 3.
    EXPECT_EQ(counter.count(), 2);
}

TEST_F(MprisServerTest, TransportMethodsReachTheHandlerOnTheMainQueue) {
    const std::vector<std::pair<std::string, MprisCommand>> table = {
        {"play-pause", MprisCommand::playPause}, {"next", MprisCommand::next},   {"previous", MprisCommand::previous},
        {"play", MprisCommand::play},            {"pause", MprisCommand::pause}, {"stop", MprisCommand::stop},
    };
    std::vector<MprisCommand> expected;
    for (const auto& [verb, command] : table) {
        EXPECT_EQ(runClient({"playerctl", "-p", "tavelo", verb}).exitCode, 0) << verb;
        expected.push_back(command);
        // The next verb is sent only once this one's command has arrived, so the final comparison
        // checks the order as well as the mapping.
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return commands.size() == expected.size(); })) << verb;
    }
    EXPECT_EQ(commands, expected);
}

TEST_F(MprisServerTest, VolumeIsThePlayersAndASetIsClampedStoredAndSignalled) {
    EXPECT_EQ(playerctl({"volume"}), "1.000000\n");  // no volume control: the loudest
    double volume = 0.4;
    std::vector<double> written;
    server->setVolumeControl([&] { return volume; }, [&](double v) {
        written.push_back(v);
        volume = v;
    });
    EXPECT_EQ(playerctl({"volume"}), "0.400000\n");

    // A change the player makes itself is signalled, once.
    std::mutex mutex;
    std::vector<double> signalled;
    auto connection = sdbus::createSessionBusConnection();
    auto proxy = sdbus::createProxy(*connection, server->busName(), MprisServer::objectPath);
    proxy->uponSignal("PropertiesChanged")
        .onInterface("org.freedesktop.DBus.Properties")
        .call([&](const std::string&, const std::map<std::string, sdbus::Variant>& changed, const std::vector<std::string>&) {
            if (auto it = changed.find("Volume"); it != changed.end()) {
                std::lock_guard lock(mutex);
                signalled.push_back(it->second.get<double>());
            }
        });
    proxy->finishRegistration();
    connection->enterEventLoopAsync();
    // -1 stands for "nothing signalled yet". It lies outside the volume range of 0 to 1, so it
    // cannot be taken for a volume the test waits for.
    const auto lastSignalled = [&] {
        std::lock_guard lock(mutex);
        return signalled.empty() ? -1.0 : signalled.back();
    };
    volume = 0.9;
    server->volumeDidChange();
    server->volumeDidChange();  // unchanged: nothing more
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return lastSignalled() == 0.9; }));

    struct Row {
        double set;
        double stored;
    };
    // The rows run in order and each starts from the volume the row before it left. That is why
    // 1.5 after 1.0 and -0.5 after 0.0 follow a different path from the others: clamped, they
    // change nothing.
    const std::vector<Row> table = {{0.0, 0.0}, {0.3, 0.3}, {0.7, 0.7}, {1.0, 1.0}, {1.5, 1.0}, {-0.5, 0.0}, {-0.0, 0.0}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.set);
        written.clear();
        test::callWhilePumping(vt, [&] {
            proxy->setProperty("Volume").onInterface(MprisServer::playerInterface).toValue(row.set);
            return 0;
        });
        // Exactly one write per set is expected, even where the clamped value equals the current
        // volume: 1.5 after 1.0 still writes 1.0. Only the signal is held back for an unchanged
        // value, as the list of signals at the end shows.
        EXPECT_EQ(written, std::vector<double>{row.stored});
        EXPECT_DOUBLE_EQ(volume, row.stored);
        EXPECT_DOUBLE_EQ(server->snapshot().volume, row.stored);
    }
    // Not a number: refused, nothing stored.
    written.clear();
    // The refusal comes back as a D-Bus error, which sdbus-c++ throws inside the client call, so
    // it is caught there and carried out as a bool.
    const bool refused = test::callWhilePumping(vt, [&] {
        try {
            proxy->setProperty("Volume").onInterface(MprisServer::playerInterface).toValue(std::nan(""));
            return false;
        } catch (const sdbus::Error&) {
            return true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_TRUE(written.empty());
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return lastSignalled() == 0.0; }));
    {
        std::lock_guard lock(mutex);
        // 0.9, then each real change: 0, 0.3, 0.7, 1, 0 (1.5 stays 1, -0.5 and -0 stay 0).
        EXPECT_EQ(signalled, (std::vector<double>{0.9, 0.0, 0.3, 0.7, 1.0, 0.0}));
    }
    // Ends the loop thread before the mutex and the list that its handler writes to go out of
    // scope.
    connection->leaveEventLoop();
}

TEST_F(MprisServerTest, AStoppedServerGivesItsNameBackAndATakenNameGivesAnInstanceName) {
    // The shared connection outlives the server: the name must be released, not dropped with it.
    const auto shared = dbus::Bus::session();
    ASSERT_NE(shared, nullptr);
    // The pointer to the shared connection is still held here, so the connection stays open and
    // the name becomes free only if the server releases it explicitly.
    server.reset();
    auto otherPlayer = sdbus::createSessionBusConnection();
    // requestName throws when another connection owns the name. Once it succeeds, this connection
    // keeps the name, which sets up the second half of the test.
    EXPECT_NO_THROW(otherPlayer->requestName("org.mpris.MediaPlayer2.tavelo"));

    NowPlayingInfoCenter other;
    auto second = MprisServer::start({}, other, nullptr);
    ASSERT_NE(second, nullptr);
    // With the plain name taken, the server falls back to a name made unique by the process id:
    // process 4321 would get "org.mpris.MediaPlayer2.tavelo.instance4321".
    EXPECT_EQ(second->busName(), "org.mpris.MediaPlayer2.tavelo.instance" + std::to_string(::getpid()));
}

}  // namespace
}  // namespace tavelo::nowplaying
