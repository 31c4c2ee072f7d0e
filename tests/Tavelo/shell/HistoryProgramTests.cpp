// The built program and its song-history store file: pruning without the panel,
// and two programs (two computers) sharing their history through one cloud folder.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/store/Database.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// One computer: its own folders, and optionally a cloud folder shared with others.
struct Computer {
    fs::path root;
    fs::path store() const { return root / "data/tavelo/SongHistory.store"; }
    fs::path settingsFile() const { return root / "config/tavelo/settings.json"; }
    Env env(const std::string& busAddress) const {
        return {{"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()},
                {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"TAVELO_AUDIO_SINK", "wav:" + (root / "capture.wav").string()}};
    }
    void writeSettings(const std::vector<std::pair<std::string, foundation::Value>>& values) const {
        fs::create_directories(settingsFile().parent_path());
        foundation::SettingsStore settings(settingsFile());
        for (const auto& [key, value] : values) settings.set(key, value);
        ASSERT_TRUE(settings.flush());
    }
};

Computer makeComputer(const std::string& name) {
    Computer computer{fs::path(std::getenv("HOME")) / name};
    fs::create_directories(computer.root);
    return computer;
}

// "artist / title" of every entry, in id order; " (hidden)" marks hidden ones.
std::vector<std::string> historyRows(const fs::path& file) {
    store::OpenOptions options;
    options.readOnly = true;
    options.busyTimeoutMs = 1000;
    std::vector<std::string> rows;
    auto db = store::Database::open(file.string(), options);
    if (!db) return rows;
    auto s = db->prepare("SELECT artist, title, isHidden FROM SongHistoryEntry ORDER BY id");
    while (s.valid() && s.next()) rows.push_back(s.text(0) + " / " + s.text(1) + (s.int64(2) ? " (hidden)" : ""));
    return rows;
}

SongHistoryEntry song(const std::string& title, double daysAgo, bool hidden = false) {
    SongHistoryEntry e;
    e.stationName = "Rig";
    e.artist = "Artist";
    e.title = title;
    e.timestamp = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                         std::chrono::duration<double>(daysAgo * 86400));
    e.isHidden = hidden;
    return e;
}

bool exitedCleanly(ProgramProcess& program) {
    const int status = program.waitForExit(15s);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HistoryProgram, PrunesOnceAfterStartWithoutThePanel) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const Computer computer = makeComputer("history-prune");
    computer.writeSettings({{"songHistoryRetentionDays", foundation::Value(std::int64_t(30))}});
    {
        auto container = makeSongHistoryContainerAt(computer.store());
        ASSERT_FALSE(container->isInMemory());
        for (const auto& e : {song("Old", 31), song("Recent", 29), song("Deleted", 0.1, true)}) {
            ASSERT_TRUE(container->mainContext().insert(e));
        }
    }
    ASSERT_EQ(historyRows(computer.store()),
              (std::vector<std::string>{"Artist / Old", "Artist / Recent", "Artist / Deleted (hidden)"}));

    const fs::path log = computer.root / "program.log";
    ProgramProcess program(TAVELO_PROGRAM, {}, log, computer.env(bus.address()));
    const std::vector<std::string> kept{"Artist / Recent"};
    EXPECT_TRUE(waitFor([&] { return historyRows(computer.store()) == kept; }, 20s)) << fileText(log);
    program.signal(SIGTERM);
    ASSERT_TRUE(exitedCleanly(program)) << fileText(log);
    foundation::SettingsStore settings(computer.settingsFile());
    EXPECT_GT(settings.doubleValue("songHistoryBackgroundPruneAt"), 0);
    EXPECT_EQ(settings.integer("songHistoryLastPruneRetentionDays"), 30);
}

TEST(HistoryProgram, TwoComputersOnOneCloudFolderShareRecordedSongsAndHides) {
    PrivateSessionBus busA;
    TAVELO_REQUIRE_PEER(busA.started(), "dbus-daemon", busA.failure());
    PrivateSessionBus busB;
    TAVELO_REQUIRE_PEER(busB.started(), "dbus-daemon", busB.failure());
    IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/songs.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/songs.mp3"));
    ASSERT_TRUE(rig.setStreamTitle("/songs.mp3", "First Artist - First Song"));

    const fs::path cloud = fs::path(std::getenv("HOME")) / "shared-cloud";
    const Computer a = makeComputer("computer-a");
    const Computer b = makeComputer("computer-b");
    for (const auto* computer : {&a, &b}) {
        computer->writeSettings({{"cloudStoreDirectory", foundation::Value(cloud.string())},
                                 {"appleMusicLookup", foundation::Value(false)}});
    }

    ProgramProcess programB(TAVELO_PROGRAM, {}, b.root / "b1.log", b.env(busB.address()));
    ProgramProcess programA(TAVELO_PROGRAM, {"tavelo://play?name=Rig&url=" + rig.url("/songs.mp3")},
                            a.root / "a.log", a.env(busA.address()));
    const std::vector<std::string> recorded{"First Artist / First Song"};
    ASSERT_TRUE(waitFor([&] { return historyRows(a.store()) == recorded; }, 30s)) << fileText(a.root / "a.log");
    EXPECT_TRUE(waitFor([&] { return historyRows(b.store()) == recorded; }, 20s)) << fileText(b.root / "b1.log");

    // The user deletes the song on B while B is not running; B's next start
    // writes the hide, and A, still running, follows.
    programB.signal(SIGTERM);
    ASSERT_TRUE(exitedCleanly(programB)) << fileText(b.root / "b1.log");
    {
        auto db = store::Database::open(b.store().string());
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("UPDATE SongHistoryEntry SET isHidden = 1"));
    }
    ProgramProcess programB2(TAVELO_PROGRAM, {}, b.root / "b2.log", b.env(busB.address()));
    const std::vector<std::string> hidden{"First Artist / First Song (hidden)"};
    EXPECT_TRUE(waitFor([&] { return historyRows(a.store()) == hidden; }, 20s)) << fileText(a.root / "a.log");
    // B read A's journal again at its start: the song is still there once.
    EXPECT_EQ(historyRows(b.store()), hidden);

    programA.signal(SIGTERM);
    programB2.signal(SIGTERM);
    EXPECT_TRUE(exitedCleanly(programA)) << fileText(a.root / "a.log");
    EXPECT_TRUE(exitedCleanly(programB2)) << fileText(b.root / "b2.log");
    // Neither store file was put into the synced folder.
    for (const auto& item : fs::recursive_directory_iterator(cloud)) {
        EXPECT_EQ(item.path().string().find("SongHistory.store"), std::string::npos) << item.path();
    }
}

}  // namespace
}  // namespace tavelo::test
