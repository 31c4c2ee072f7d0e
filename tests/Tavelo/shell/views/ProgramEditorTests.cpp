// The real program on the real desktop of scripts/desktop, driven with real
// keys and clicks (xdotool): a station typed into the editor is stored and
// plays from a local Icecast server, its editor turns on automatic
// recognition, and the editor and the restore window answer Esc and Return.

#include "DesktopRig.h"
#include "Platform/compression/Lzfse.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/Station.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done) { return test::waitUntil(done, 20s, 50ms); }

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProgramEditor : public ::testing::Test {
protected:
    // Favorites stored before the program starts.
    void start(const std::vector<Station>& favorites = {}) {
        TAVELO_REQUIRE_PEER(desktop.started(), "scripts/desktop", desktop.failure());
        // Settings and the cloud folder of this test alone: a list another test
        // left in the cloud would arrive as a change from another device.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const auto root = std::filesystem::path(std::getenv("HOME")) / name;
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char* was = std::getenv(variable);
            saved.emplace_back(variable, was ? was : "");
            ::setenv(variable, (root / variable).c_str(), 1);
        }
        if (!favorites.empty()) {
            foundation::SettingsStore store(foundation::appdirs::settingsFile());
            const std::string text = Station::encodeList(favorites);
            store.set(FavoritesViewModel::kStorageKey, foundation::Value(foundation::Data(text.begin(), text.end())));
            store.flush();
        }
        test::ChildOptions options;
        options.setEnv = desktop.environment();
        options.setEnv.push_back({"QT_QUICK_BACKEND", "software"});
        options.setEnv.push_back({"TAVELO_LOG", "stderr"});
        options.stdoutPath = log;
        options.stderrToStdout = true;
        program = test::startChild({TAVELO_PROGRAM}, options);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(waitFor([&] { return !desktop.firstItem().empty(); })) << "the tray icon never registered";
        // A second start shows the panel.
        test::ChildOptions second = options;
        second.stdoutPath = log + ".second";
        ASSERT_EQ(test::runChild({TAVELO_PROGRAM}, second), 0);
        ASSERT_TRUE(waitFor([&] {
            panel = test::geometryOf(desktop, test::windowTitled(desktop, "Tavelo"));
            return panel.viewable && panel.width > 0;
        })) << "the panel did not show";
        ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Tavelo"; })) << "the panel did not take the keys";
    }
    void TearDown() override {
        if (program > 0) test::endChild(program, std::chrono::seconds(10));
        for (const auto& [variable, value] : saved) ::setenv(variable.c_str(), value.c_str(), 1);
    }

    // A click at a point of the panel, in its own coordinates (scale 1).
    void click(int x, int y, const char* button = "1") {
        desktop.run({"xdotool", "mousemove", std::to_string(panel.x + x), std::to_string(panel.y + y), "click", button});
    }
    void key(const std::string& name) { desktop.run({"xdotool", "key", "--clearmodifiers", name}); }
    void type(const std::string& text) { desktop.run({"xdotool", "type", "--delay", "15", text}); }

    // The favorites as the program's settings file holds them.
    std::string storedFavorites() const {
        foundation::SettingsStore reread(foundation::appdirs::settingsFile());
        const auto bytes = reread.data(FavoritesViewModel::kStorageKey);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    std::string playbackStatus() const {
        return desktop.run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.tavelo", "--object-path",
                            "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                            "org.mpris.MediaPlayer2.Player", "PlaybackStatus"});
    }
    bool restoreWindowViewable() const {
        return test::geometryOf(desktop, test::windowTitled(desktop, "Restore Tavelo Backup")).viewable;
    }
    // The window that has the keyboard (the window manager may call a window
    // active before the program has taken the focus it was offered).
    std::string focusedWindowName() const {
        std::string name = desktop.run({"xdotool", "getwindowfocus", "getwindowname"});
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    std::string programLog() const { return fileText(log); }

    // Where the panel's controls sit at scale 1 (the header's add button, the
    // first favorite row, the settings button).
    static constexpr int kAddX = 27, kHeaderY = 52, kFirstRowY = 98;
    int settingsX() const { return panel.width - 23; }

    test::RealDesktop desktop;
    std::string log = std::string(std::getenv("HOME")) + "/" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    pid_t program = -1;
    std::vector<std::pair<std::string, std::string>> saved;
    test::WindowGeometry panel;
};

TEST_F(ProgramEditor, TypedStationIsStoredAndPlaysAndItsEditorTurnsOnRecognition) {
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/typed.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/typed.mp3"));
    const std::string url = rig.url("/typed.mp3");
    start();

    // Esc leaves the editor and stores nothing; Return saves.
    struct Case {
        const char* name;
        const char* key;
        bool stored;
    };
    for (const Case& c : {Case{"Cancelled Tone", "Escape", false}, Case{"Typed Tone", "Return", true}}) {
        SCOPED_TRACE(c.name);
        click(kAddX, kHeaderY);
        type(c.name);  // the name field has the focus
        key("Tab");
        type(url);
        key(c.key);
        if (c.stored) {
            EXPECT_TRUE(waitFor([&] { return storedFavorites().find(c.name) != std::string::npos; }))
                << "not stored: " << storedFavorites();
        } else {
            // Were the form still open, the add button would be withheld and the
            // next name typed into this one.
            EXPECT_EQ(storedFavorites().find(c.name), std::string::npos);
        }
    }
    EXPECT_NE(storedFavorites().find(url), std::string::npos);
    EXPECT_EQ(storedFavorites().find("Cancelled Tone"), std::string::npos);

    // A click on its row plays it: the server counts a listener and MPRIS says so.
    click(200, kFirstRowY);
    EXPECT_TRUE(waitFor([&] { return rig.listeners("/typed.mp3") >= 1; })) << "the program never connected";
    EXPECT_TRUE(waitFor([&] { return playbackStatus().find("Playing") != std::string::npos; })) << playbackStatus();

    // The row menu's first item edits it; Tab walks from the name to the
    // "Auto Shazam" toggle (stream URL, add button, logo, volume, history).
    ASSERT_EQ(storedFavorites().find("autoShazam"), std::string::npos);
    click(200, kFirstRowY, "3");
    key("Down");
    key("Return");
    for (int i = 0; i < 6; ++i) key("Tab");
    key("space");
    key("Return");
    EXPECT_TRUE(waitFor([&] { return storedFavorites().find("\"autoShazam\":true") != std::string::npos; }))
        << storedFavorites();
    EXPECT_EQ(storedFavorites().find("\"excludeFromHistory\""), std::string::npos);
}

TEST_F(ProgramEditor, RestoreWindowRefusesVersion3KeepingTheFavoritesAndEscCloses) {
    Station kept;
    kept.name = "Kept Station";
    kept.streamURL = "http://127.0.0.1:1/kept";
    Backup backup;
    backup.version = 3;
    backup.date = "2026-01-01T00:00:00Z";
    backup.deviceType = "linux";
    const std::string document = backup.encode();
    const auto sealed =
        BackupService::seal(compression::lzfseEncode(BackupService::Bytes(document.begin(), document.end())).bytes);
    ASSERT_TRUE(sealed);
    const auto file = std::filesystem::path(std::getenv("HOME")) / "version3.tavelobackup";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
    start({kept});
    const std::string before = storedFavorites();
    ASSERT_NE(before.find("Kept Station"), std::string::npos);

    // Settings menu, its fourth item from the end ("Restore Settings…"); the
    // file dialog takes the typed path.
    click(settingsX(), kHeaderY);
    for (int i = 0; i < 4; ++i) key("Up");
    key("Return");
    ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Open"; })) << "no file dialog took the focus";
    type(file.string());
    key("Return");
    ASSERT_TRUE(waitFor([&] { return restoreWindowViewable(); })) << "the restore window did not open";
    ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Restore Tavelo Backup"; }));

    // Return restores: it fails, says why, and the window stays. A window just
    // given the focus under load may miss its first key; a second Return is
    // safe (a running restore ignores it, a failed one fails again).
    const auto refused = [&] { return programLog().find("Backup version 3 isn't supported.") != std::string::npos; };
    for (int attempt = 0; attempt < 3 && !refused(); ++attempt) {
        key("Return");
        test::waitUntil(refused, 5s, 50ms);
    }
    EXPECT_TRUE(refused()) << "focus on: " << focusedWindowName() << "\n" << programLog();
    EXPECT_TRUE(restoreWindowViewable());
    EXPECT_EQ(storedFavorites(), before);

    // Esc cancels and closes it.
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return !restoreWindowViewable(); })) << "Esc did not close the restore window";
    EXPECT_EQ(storedFavorites(), before);
}

}  // namespace
}  // namespace tavelo
