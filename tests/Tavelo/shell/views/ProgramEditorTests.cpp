// The real program on the real desktop of scripts/desktop, driven with real
// keys and clicks (xdotool): a station typed into the editor is stored and
// plays from a local Icecast server, its editor turns on automatic
// recognition, the editor and the restore window answer Esc and Return, and
// favorites typed with unsupported stream URLs come back from their backup.

#include "ProgramRig.h"
#include "BackupFiles.h"
#include "ShellViewTestSupport.h"
#include "tests/support/IcecastRig.h"

#include "Platform/foundation/CloudKeyValueStore.h"

#include <QImage>
#include <gtest/gtest.h>

#include "Tavelo/model/StringHelpers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

class ProgramEditor : public test::ProgramOnRealDesktop {
protected:
    bool restoreWindowViewable() const {
        return test::geometryOf(desktop, test::windowTitled(desktop, "Restore Tavelo Backup")).viewable;
    }

    // Where the panel's controls sit at scale 1 (the header's add button, the
    // settings button).
    static constexpr int kAddX = 27, kHeaderY = 52;
    int settingsX() const { return panel.width - 23; }

    // Picks `file` in the settings menu's "Restore Settings…" and confirms with Return.
    // Settings menu, its fourth item from the end ("Restore Settings…"); the
    // desktop's file chooser takes the path and the restore window opens with the focus.
    void openRestoreWindow(const std::filesystem::path& file) {
        chooseFromSettingsMenu(4);
        if (HasFatalFailure()) return;
        chooseFile("Open", file);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return restoreWindowViewable(); })) << "the restore window did not open";
        ASSERT_TRUE(waitFor([&] { return focusedWindowName() == "Restore Tavelo Backup"; }));
    }
    // The settings menu's `fromEnd`-th item from the end, by keys sent once the
    // menu is up (keys sent before it shows go to the panel).
    void chooseFromSettingsMenu(int fromEnd) {
        click(settingsX(), kHeaderY);
        ASSERT_TRUE(waitFor([&] { return !popups().empty(); })) << "the settings button opened no menu";
        for (int i = 0; i < fromEnd; ++i) key("Up");
        key("Return");
    }
    // Return in the restore window until `done`: a window just given the focus
    // under load may miss its first key, and one pressed while the restore runs
    // changes nothing. Reading a large backup takes its time, so the restore has
    // `bound` in all; false when it never was done.
    bool confirmRestore(const std::function<bool()>& done, std::chrono::seconds bound = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (focusedWindowName() == "Restore Tavelo Backup") key("Return");
            test::waitUntil(done, 10s, 100ms);
        }
        return done();
    }
    void restoreFrom(const std::filesystem::path& file) {
        openRestoreWindow(file);
        if (!HasFatalFailure()) key("Return");
    }
    // The panel's content below its header as the screen shows it.
    QImage contentShot() const {
        return test::screenImage(QRect(at(10, 80), at(static_cast<int>(panel.width / scale) - 10, 200)));
    }
    // The content once it has stopped changing (no view sliding or fading).
    QImage stillContent() const {
        QImage last = contentShot();
        waitFor([&] {
            const QImage now = contentShot();
            const bool same = now == last;
            last = now;
            return same;
        });
        return last;
    }
    // Clicks the header's add button and waits for the editor to come in: keys
    // typed before it has opened reach the list (seen on shared cores: the
    // station was never added, or lost its first word). The pointer rests beside
    // the panel before and after the click: the add button's tooltip, shown while
    // the pointer rested on it, goes at the press and could pass for the editor.
    void openNewStationEditor() {
        pointerAside();
        const QImage before = stillContent();
        click(kAddX, kHeaderY);
        pointerAside();
        ASSERT_TRUE(waitFor([&] { return contentShot() != before; })) << "the editor did not open";
    }
    // How many favorites the settings file holds (-1: none readable).
    long storedCount() const {
        const auto list = Station::decodeList(storedFavorites());
        return list ? static_cast<long>(list->size()) : -1;
    }
};

TEST_F(ProgramEditor, TypedStationIsStoredAndPlaysAndItsEditorTurnsOnRecognition) {
    test::IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/typed.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/typed.mp3"));
    const std::string url = rig.url("/typed.mp3");
    start();
    if (IsSkipped() || HasFatalFailure()) return;
    desktop.enter();  // this process reads the desktop's screen
    test::shellViewApplication();

    // Esc leaves the editor and stores nothing; Return saves.
    struct Case {
        const char* name;
        const char* key;
        bool stored;
    };
    for (const Case& c : {Case{"Cancelled Tone", "Escape", false}, Case{"Typed Tone", "Return", true}}) {
        SCOPED_TRACE(c.name);
        openNewStationEditor();
        if (HasFatalFailure()) return;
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
    // Keys sent before the menu is up (or while it is still going) reach the list instead.
    click(200, kFirstRowY, "3");
    ASSERT_TRUE(waitFor([&] { return !popups().empty(); })) << "the row menu did not open";
    key("Down");
    key("Return");
    ASSERT_TRUE(waitFor([&] { return popups().empty(); })) << "the row menu did not close";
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
    const auto file = test::version3BackupFile();
    ASSERT_TRUE(file);
    start({kept});
    const std::string before = storedFavorites();
    ASSERT_NE(before.find("Kept Station"), std::string::npos);

    openRestoreWindow(*file);
    if (HasFatalFailure()) return;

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

// Stations the editor saves with stream URLs no engine plays are backed up with
// the good ones through the settings menu and restored, the same way, into a
// fresh profile: every favorite comes back as it was saved, and those two with
// their probe's verdict, so they still do not play.
TEST_F(ProgramEditor, FavoritesWithUnsupportedURLsComeBackFromTheirBackupInAFreshProfile) {
    std::vector<Station> good(2);
    good[0].name = "Good One";
    good[0].streamURL = "http://127.0.0.1:1/good-one.mp3";
    good[1].name = "Good Two";
    good[1].streamURL = "https://127.0.0.1:1/good-two";
    start(good);
    if (IsSkipped() || HasFatalFailure()) return;
    desktop.enter();  // this process reads the desktop's screen
    test::shellViewApplication();

    // Typed into the editor; the probe finds neither playable.
    struct Typed {
        const char* name;
        const char* url;
    };
    const std::vector<Typed> typed = {{"Sp", "http://127.0.0.1:1/live .mp3"}, {"Typo", "htp://127.0.0.1:1/live.mp3"}};
    const auto judged = [&](const std::string& name) {
        const auto list = Station::decodeList(storedFavorites());
        if (!list) return false;
        return std::any_of(list->begin(), list->end(), [&](const Station& s) {
            return s.name == name && s.catalogStreams && !s.catalogStreams->empty() &&
                   s.catalogStreams->front().playable == std::optional<bool>(false);
        });
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.name);
        openNewStationEditor();
        if (HasFatalFailure()) return;
        type(t.name);
        key("Tab");
        type(t.url);
        key("Return");
        ASSERT_TRUE(waitFor([&] { return judged(t.name); })) << storedFavorites();
    }
    const auto saved = Station::decodeList(storedFavorites());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 4u);
    EXPECT_EQ((*saved)[2].streamURL, typed[0].url);
    EXPECT_EQ((*saved)[3].streamURL, typed[1].url);

    // "Back Up Settings…", the fifth item from the end, into the file the chooser is given.
    const auto file = std::filesystem::path(std::getenv("HOME")) / "unsupported-urls.tavelo";
    std::filesystem::remove(file);
    chooseFromSettingsMenu(5);
    if (HasFatalFailure()) return;
    chooseFile("Save", file);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) > 0 && !ec;
    })) << "no backup written\n" << programLog();
    quit();

    // A fresh profile: its own settings, data and cache folders, no favorites.
    const auto fresh = std::filesystem::path(std::getenv("HOME")) /
                       (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-fresh");
    std::filesystem::remove_all(fresh);
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        ::setenv(variable, (fresh / variable).c_str(), 1);
    launch();
    ASSERT_LE(storedCount(), 0);

    openRestoreWindow(file);
    if (HasFatalFailure()) return;
    confirmRestore([&] { return storedCount() == 4 || programLog().find("Backup restore failed") != std::string::npos; });
    EXPECT_EQ(programLog().find("Backup restore failed"), std::string::npos) << programLog();
    ASSERT_EQ(storedCount(), 4) << programLog();
    const auto back = Station::decodeList(storedFavorites());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *saved);
    EXPECT_TRUE(waitFor([&] { return !restoreWindowViewable(); }));
}

// A restored list too large for the cloud store stays the user's list at every
// later start; the older list the cloud still holds never comes back.
TEST_F(ProgramEditor, ARestoredListTooLargeForTheCloudSurvivesRestarts) {
    Station kept;
    kept.name = "Kept Station";
    kept.streamURL = "http://127.0.0.1:1/kept";
    Backup backup;
    backup.date = "2026-12-01T00:00:00Z";
    backup.deviceType = "linux";
    const auto nameOf = [](long i) { return "Restored Station " + std::to_string(i); };
    // Stream addresses of a kilobyte (as links carrying a token): the list
    // outgrows the quota with a few hundred favorites rather than thousands,
    // and each start of the program reads them all.
    const auto urlOf = [](long i) {
        return "http://127.0.0.1:1/restored-station-stream/" + std::to_string(i) + ".mp3?token=" + std::string(960, 't');
    };
    // A tenth over the cloud store's quota once stored, and no more: under the
    // sanitizers on a busy machine a start takes longer than the usual bound.
    Station largest;
    largest.name = nameOf(99999);
    largest.streamURL = urlOf(99999);
    const long kRestored =
        static_cast<long>(foundation::CloudKeyValueStore::kMaxTotalBytes * 11 / 10 / Station::encodeList({largest}).size());
    for (long i = 0; i < kRestored; ++i) {
        StationBackup station;
        station.id = Uuid::random();
        station.name = nameOf(i);
        station.streamURL = urlOf(i);
        backup.stations.push_back(std::move(station));
    }
    const auto bytes = BackupService::fileOf(backup);
    ASSERT_TRUE(bytes);
    const auto file = test::homeFile("over-the-quota.tavelobackup", *bytes);
    startBound = std::chrono::seconds(90);

    // Both copies hold the one favorite, as after a sync.
    useOwnFolders();
    {
        foundation::CloudKeyValueStore cloud(foundation::appdirs::defaultCloudStoreDirectory());
        const std::string list = Station::encodeList({kept});
        ASSERT_TRUE(cloud.set(FavoritesViewModel::kStorageKey, foundation::Data(list.begin(), list.end())));
    }
    start({kept});
    ASSERT_EQ(storedCount(), 1);

    restoreFrom(file);
    EXPECT_TRUE(test::waitUntil([&] { return storedCount() == kRestored; }, 60s, 200ms)) << storedCount();
    EXPECT_TRUE(waitFor([&] { return !restoreWindowViewable(); }));
    EXPECT_NE(programLog().find("Cloud store quota exceeded; value for key favorites_v1 not stored"), std::string::npos)
        << programLog();
    quit();
    EXPECT_EQ(storedCount(), kRestored);

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        launch();
        quit();
        EXPECT_EQ(storedCount(), kRestored);
    }
}

// A restore of stations with names of a megabyte each, confirmed in its window:
// the settings file written then is read back whole, so the next start keeps
// every setting rather than moving the file aside as corrupt.
TEST_F(ProgramEditor, RestoreOfHugeNamesKeepsTheSettingsReadable) {
    const auto file = test::hugeNamesBackupFile(30, 1u << 20);
    ASSERT_TRUE(file);
    start();
    const auto settingsFile = foundation::appdirs::settingsFile();
    // The file as the next start reads it, from a copy so that a refused one is
    // moved aside there and not here.
    const auto reread = [&] {
        const auto copy = settingsFile.parent_path() / "copy" / "settings.json";
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(settingsFile, copy, std::filesystem::copy_options::overwrite_existing);
        return std::make_unique<foundation::SettingsStore>(copy);
    };
    const auto restored = [&] {
        std::error_code ec;
        if (!std::filesystem::exists(settingsFile, ec)) return false;
        if (std::filesystem::file_size(settingsFile, ec) > (32u << 20)) return true;  // written, if wrongly
        auto store = reread();
        return store->boolValue("streamFallback") && store->data(FavoritesViewModel::kStorageKey).has_value();
    };

    openRestoreWindow(*file);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(confirmRestore(restored)) << "focus on: " << focusedWindowName() << "\n" << programLog().substr(0, 4096);
    test::endChild(program, 10s);

    EXPECT_LT(std::filesystem::file_size(settingsFile), 32u << 20);
    auto next = reread();
    EXPECT_TRUE(next->boolValue("streamFallback"));
    const auto bytes = next->data(FavoritesViewModel::kStorageKey);
    ASSERT_TRUE(bytes);
    const auto favorites = Station::decodeList(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(favorites);
    ASSERT_EQ(favorites->size(), 30u);
    for (const auto& station : *favorites) EXPECT_EQ(station.name.size(), kMaxNameBytes);
    for (const auto& entry : std::filesystem::directory_iterator(settingsFile.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("settings.json.corrupt-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace tavelo
