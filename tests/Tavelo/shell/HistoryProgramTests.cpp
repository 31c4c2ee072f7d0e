// The built program and its song-history store file: pruning without the panel,
// and two programs (two computers) sharing their history through one cloud folder.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/store/Database.h"
#include "Tavelo/history/HistoryJournalFormat.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/history/SongHistoryJournal.h"
#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // Everything a computer owns lies below this folder: `env` points the config, data and cache
    // folders here, and `store` and `settingsFile` name paths inside them. Those two must keep
    // matching the folders `env` hands out, or the tests would look at files the program does not
    // use.
    fs::path root;
    fs::path store() const { return root / "data/tavelo/SongHistory.store"; }
    fs::path settingsFile() const { return root / "config/tavelo/settings.json"; }
    // The bus address comes from the caller because two computers must not share one bus: a second
    // program started on the same bus hands its arguments to the first instead of running on its
    // own.
    Env env(const std::string& busAddress) const {
        return {{"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()},
                {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"TAVELO_AUDIO_SINK", "wav:" + (root / "capture.wav").string()}};
    }
    // Call this before the program starts, so that it finds the values in its file. The ASSERT
    // leaves only this helper: a failed flush marks the test as failed, but the calling test runs
    // on.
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
    // The tests poll this while the program has the store open, so the look must change nothing,
    // and it waits up to a second for a lock instead of failing at once.
    options.readOnly = true;
    options.busyTimeoutMs = 1000;
    std::vector<std::string> rows;
    auto db = store::Database::open(file.string(), options);
    // A store that cannot be opened gives the same empty list as one without songs. Polling
    // callers rely on this: before the program has made its store, the list just does not match
    // yet.
    if (!db) return rows;
    auto s = db->prepare("SELECT artist, title, isHidden FROM SongHistoryEntry ORDER BY id");
    while (s.valid() && s.next()) rows.push_back(s.text(0) + " / " + s.text(1) + (s.int64(2) ? " (hidden)" : ""));
    return rows;
}

// `daysAgo` may be a fraction: 0.1 is 8640 seconds, or 2.4 hours. The time counts back from the
// moment of the call, so songs made one after the other with the same value differ slightly.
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

// The status must be non-negative before the wait macros may read it. A program killed by SIGTERM
// itself fails here, as WIFEXITED is then false: it has to handle the signal and return 0.
bool exitedCleanly(ProgramProcess& program) {
    const int status = program.waitForExit(test::kExitBound);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HistoryProgram, PrunesOnceAfterStartWithoutThePanel) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const Computer computer = makeComputer("history-prune");
    computer.writeSettings({{"songHistoryRetentionDays", foundation::Value(std::int64_t(30))}});
    {
        // The container lives in a block of its own so that it is gone before the store is read
        // back and before the program opens it.
        auto container = makeSongHistoryContainerAt(computer.store());
        // A container in memory would take the inserts as well, but leave no file for the program
        // to prune.
        ASSERT_FALSE(container->isInMemory());
        // With 30 days kept, 31 and 29 lie on either side of the limit. The hidden song is only
        // 2.4 hours old, so its age cannot be why it goes: pruning must remove hidden songs as
        // well.
        for (const auto& e : {song("Old", 31), song("Recent", 29), song("Deleted", 0.1, true)}) {
            ASSERT_TRUE(container->mainContext().insert(e));
        }
    }
    // All three rows are in the file before the start, so their absence later is the program's
    // work.
    ASSERT_EQ(historyRows(computer.store()),
              (std::vector<std::string>{"Artist / Old", "Artist / Recent", "Artist / Deleted (hidden)"}));

    const fs::path log = computer.root / "program.log";
    ProgramProcess program(TAVELO_PROGRAM, {}, log, computer.env(bus.address()));
    const std::vector<std::string> kept{"Artist / Recent"};
    // The list must equal `kept` in a single look, so the old and the hidden song are both gone
    // while the recent one stayed.
    EXPECT_TRUE(waitFor([&] { return historyRows(computer.store()) == kept; }, 20s)) << fileText(log);
    program.signal(SIGTERM);
    ASSERT_TRUE(exitedCleanly(program)) << fileText(log);
    // The file is read only after the program has ended, so values it writes while quitting are
    // seen too.
    foundation::SettingsStore settings(computer.settingsFile());
    EXPECT_GT(settings.doubleValue("songHistoryBackgroundPruneAt"), 0);
    EXPECT_EQ(settings.integer("songHistoryLastPruneRetentionDays"), 30);
}

TEST(HistoryProgram, TwoComputersOnOneCloudFolderShareRecordedSongsAndHides) {
    // Each program gets a bus of its own; on a shared one the second start would hand over to the
    // first and exit.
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

    // B gets no link and plays nothing, so a song in its store can only have come through the
    // cloud folder. It is started first, which lets the song arrive while it runs.
    ProgramProcess programB(TAVELO_PROGRAM, {}, b.root / "b1.log", b.env(busB.address()));
    ProgramProcess programA(TAVELO_PROGRAM, {"tavelo://play?name=Rig&url=" + rig.url("/songs.mp3")},
                            a.root / "a.log", a.env(busA.address()));
    const std::vector<std::string> recorded{"First Artist / First Song"};
    // This one is an ASSERT because all later steps need the recorded song. The stream title
    // "First Artist - First Song" must have been split at the dash to give this row.
    ASSERT_TRUE(waitFor([&] { return historyRows(a.store()) == recorded; }, 30s)) << fileText(a.root / "a.log");
    EXPECT_TRUE(waitFor([&] { return historyRows(b.store()) == recorded; }, 20s)) << fileText(b.root / "b1.log");

    // The user deletes the song on B while B is not running; B's next start
    // writes the hide, and A, still running, follows.
    programB.signal(SIGTERM);
    ASSERT_TRUE(exitedCleanly(programB)) << fileText(b.root / "b1.log");
    {
        // Opened for writing, and closed at the end of the block before B starts again. No program
        // code sees the change being made, so the next start has to find the hidden row by itself.
        auto db = store::Database::open(b.store().string());
        ASSERT_TRUE(db);
        // No WHERE is needed, since the recorded song is the one row in the table.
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
        // The search is for a part of the path, so a file whose name merely begins with the
        // store's name, such as one with a suffix, is found too.
        EXPECT_EQ(item.path().string().find("SongHistory.store"), std::string::npos) << item.path();
    }
}

// The history's journals in `cloud`.
fs::path journalFolder(const fs::path& cloud) { return cloud / historyjournal::kFolderName; }
// One file for each device identifier; two stores with the same identifier therefore share one
// journal, which the test of copied folders builds on.
fs::path journalOf(const fs::path& cloud, const Uuid& device) {
    return journalFolder(cloud) / historyjournal::fileName(device);
}

// Seconds since 1970 of `days` ago: kept by the program's pruning.
double secondsDaysAgo(double days) {
    return secondsSince1970(std::chrono::system_clock::now()) - days * 86400;
}

// Songs a minute apart, titled `prefix` and a number from 1.
std::vector<SongHistoryEntry> journalSongs(const std::string& prefix, int count, double firstSeconds) {
    std::vector<SongHistoryEntry> list;
    for (int i = 1; i <= count; ++i) {
        SongHistoryEntry e;
        e.stationName = "Rig";
        e.artist = "Artist";
        e.title = prefix + " " + std::to_string(i);
        // The size before the push is `i` - 1, so song `i` lies 60 * `i` seconds after
        // `firstSeconds`: song 1 after one minute, song 300 after five hours. Distinct times keep
        // the songs of one list apart.
        e.timestamp = wallTimeFromSeconds(firstSeconds + 60.0 * (list.size() + 1));
        list.push_back(std::move(e));
    }
    return list;
}

// `entries` stored, in order; the store's journal identifier.
Uuid storeSongs(const fs::path& store, const std::vector<SongHistoryEntry>& entries) {
    auto container = makeSongHistoryContainerAt(store);
    // EXPECT instead of ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_FALSE(container->isInMemory());
    for (const auto& e : entries) EXPECT_TRUE(container->mainContext().insert(e));
    // Called again on a store that already has an identifier, this must give the same one back;
    // the test of copied folders asserts that.
    const auto device = SongHistoryJournalStore(container->mainContext()).prepare();
    EXPECT_TRUE(device);
    return device.value_or(Uuid());
}

// `entries` appended to `device`'s journal as its ids `firstID`, `firstID` + 1, …
void appendJournal(const fs::path& cloud, const Uuid& device, std::int64_t firstID,
                   const std::vector<SongHistoryEntry>& entries) {
    fs::create_directories(journalFolder(cloud));
    // Append mode lets several calls build one journal, each continuing after the entries already
    // there, as long as the caller passes the right `firstID`.
    std::ofstream out(journalOf(cloud, device), std::ios::binary | std::ios::app);
    for (const auto& e : entries) out << historyjournal::formatEntry(device, firstID++, e);
}

std::int64_t historyRowCount(const fs::path& store) {
    store::OpenOptions options;
    options.readOnly = true;
    options.busyTimeoutMs = 1000;
    auto db = store::Database::open(store.string(), options);
    // -1 keeps a store that cannot be read apart from an empty one. A caller waiting for more than
    // 0 waits through both.
    if (!db) return -1;
    auto s = db->prepare("SELECT count(*) FROM SongHistoryEntry");
    return s.valid() && s.next() ? s.int64(0) : -1;
}

// Whether the store has read every other journal in `cloud` to its end and
// written its own one (when it has songs of its own to write).
bool journalsSettled(const fs::path& store, const fs::path& cloud, bool writesOwn = true) {
    store::OpenOptions options;
    options.readOnly = true;
    options.busyTimeoutMs = 1000;
    auto db = store::Database::open(store.string(), options);
    if (!db) return false;
    auto own = db->prepare("SELECT value FROM SongHistoryJournalState WHERE key = 'deviceID'");
    // Without a stored identifier the program has not set up its journal state yet, so the answer
    // is "not settled" and the caller polls again.
    if (!own.valid() || !own.next()) return false;
    const auto ownDevice = Uuid::parse(own.text(0));
    // With the error code a missing journal folder does not throw: the loop runs zero times and
    // the final check of `ec` gives false.
    std::error_code ec;
    // With `writesOwn` false a missing journal of its own counts as written. If there is one all
    // the same, its size is still compared below.
    bool ownWritten = !writesOwn;
    for (const auto& item : fs::directory_iterator(journalFolder(cloud), ec)) {
        const auto device = historyjournal::deviceForFileName(item.path().filename().string());
        if (!device) continue;
        const auto size = static_cast<std::int64_t>(fs::file_size(item.path(), ec));
        if (device == ownDevice) {
            auto known = db->prepare("SELECT value FROM SongHistoryJournalState WHERE key = 'ownSize'");
            // The size the store noted must equal the file's size now, so an append that is not
            // yet noted, or a file grown by someone else, counts as unsettled.
            ownWritten = known.valid() && known.next() && known.int64(0) == size;
            continue;
        }
        auto read = db->prepare("SELECT offset FROM SongHistoryJournalFile WHERE device = ?1");
        // A device without a row has not been read at all; one whose offset is not the file size
        // has been read in part. For a file of 1000 bytes only offset 1000 passes.
        if (!read.valid() || !read.bind(1, device->uuidString()).next() || read.int64(0) != size) return false;
    }
    return !ec && ownWritten;
}

// Merged songs get their ids in the order they arrive, which the tests do not fix, so both sides
// of a comparison are sorted. Duplicates stay in the list, so a song merged twice makes it differ.
std::vector<std::string> sortedHistoryRows(const fs::path& store) {
    auto rows = historyRows(store);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The expected side, in the text form of `historyRows` but without the hidden mark: a song that
// was hidden by mistake does not match.
std::vector<std::string> sortedHistoryRows(const std::vector<std::vector<SongHistoryEntry>>& lists) {
    std::vector<std::string> rows;
    for (const auto& list : lists)
        for (const auto& e : list) rows.push_back(e.artist + " / " + e.title);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A quit while another computer's long journal merges ends at once; the next
// start merges the rest, each song once.
TEST(HistoryProgram, QuitDuringALongMergeEndsAtOnceAndTheNextStartFinishesIt) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const Computer computer = makeComputer("history-long-merge");
    const fs::path cloud = computer.root / "cloud";
    computer.writeSettings({{"cloudStoreDirectory", foundation::Value(cloud.string())}});
    constexpr int kSongs = 20000;
    // 20000 songs a minute apart span almost 14 days, so they run from 40 to about 26 days ago and
    // none lies in the future.
    const auto theirs = journalSongs("Theirs", kSongs, secondsDaysAgo(40));
    // A random identifier makes this another computer's journal. The store itself starts without
    // songs, so each row in it comes from the merge.
    appendJournal(cloud, Uuid::random(), 1, theirs);

    ProgramProcess first(TAVELO_PROGRAM, {}, computer.root / "first.log", computer.env(bus.address()));
    // The store is looked at once the program has it open: a reader at its
    // start would keep the program from opening it.
    ASSERT_TRUE(cameUp(computer.root / "first.log")) << fileText(computer.root / "first.log");
    // The first row shows that the merge has begun; the signal is sent right after, while most of
    // the journal should still be unread.
    ASSERT_TRUE(waitFor([&] { return historyRowCount(computer.store()) > 0; }, 30s)) << fileText(computer.root / "first.log");
    const auto signalled = std::chrono::steady_clock::now();
    first.signal(SIGTERM);
    // Generous for a sanitizer build on a loaded machine (an idle program's
    // quit there takes most of a second); the merge alone takes far longer.
    const int status = first.waitForExit(5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "still running " << took.count() << " ms after TERM\n" << first.threadStacks() << fileText(computer.root / "first.log");
    RecordProperty("quitMilliseconds", static_cast<int>(took.count()));
    // If the five seconds were not enough, this waits for the program to be gone, so that rows are
    // not counted, nor the second program started, beside it.
    first.waitForExit(120s);
    const auto merged = historyRowCount(computer.store());
    // A count of 20000 would mean that the merge had already finished, and the test had not tried
    // a quit in the middle of it.
    EXPECT_LT(merged, kSongs) << "the quit came after the merge";

    ProgramProcess second(TAVELO_PROGRAM, {}, computer.root / "second.log", computer.env(bus.address()));
    ASSERT_TRUE(cameUp(computer.root / "second.log")) << fileText(computer.root / "second.log");
    // `writesOwn` is false because this computer has no songs of its own and so needs no journal.
    EXPECT_TRUE(waitFor([&] { return journalsSettled(computer.store(), cloud, false); }, 120s))
        << fileText(computer.root / "second.log");
    EXPECT_TRUE(second.terminate(test::kExitBound)) << fileText(computer.root / "second.log");
    EXPECT_EQ(sortedHistoryRows(computer.store()), sortedHistoryRows({theirs}));
}

// Two computers whose data folders were copied from one both wrote to the
// journal of their shared identifier before either noticed: each takes an
// identifier of its own and writes its songs again under it, and each store
// ends with every song once.
TEST(HistoryProgram, CopiedDataFoldersEndWithEachSongOnceInEachStore) {
    PrivateSessionBus busA;
    TAVELO_REQUIRE_PEER(busA.started(), "dbus-daemon", busA.failure());
    PrivateSessionBus busB;
    TAVELO_REQUIRE_PEER(busB.started(), "dbus-daemon", busB.failure());
    const fs::path cloud = fs::path(std::getenv("HOME")) / "copied-cloud";
    const Computer a = makeComputer("copied-a");
    const Computer b = makeComputer("copied-b");
    const auto before = journalSongs("Before", 50, secondsDaysAgo(30));
    const auto onA = journalSongs("On A", 300, secondsDaysAgo(20));
    const auto onB = journalSongs("On B", 300, secondsDaysAgo(10));
    // The identifier has to exist before the copy is made, as the copy is what gives both stores
    // the same one.
    const Uuid shared = storeSongs(a.store(), before);
    // `makeComputer` creates only the root, and `copy_file` does not create missing folders.
    fs::create_directories(b.store().parent_path());
    fs::copy_file(a.store(), b.store());
    ASSERT_EQ(storeSongs(a.store(), onA), shared);
    ASSERT_EQ(storeSongs(b.store(), onB), shared);
    appendJournal(cloud, shared, 1, before);
    appendJournal(cloud, shared, std::int64_t(before.size()) + 1, onA);
    // A's and B's songs both get the ids 51 to 350 in the one journal, so the same identifier and
    // id stand for two different songs. The file holds 50 + 300 + 300 = 650 entries.
    appendJournal(cloud, shared, std::int64_t(before.size()) + 1, onB);
    for (const auto* computer : {&a, &b}) {
        computer->writeSettings({{"cloudStoreDirectory", foundation::Value(cloud.string())}});
    }

    ProgramProcess programA(TAVELO_PROGRAM, {}, a.root / "a.log", a.env(busA.address()));
    ProgramProcess programB(TAVELO_PROGRAM, {}, b.root / "b.log", b.env(busB.address()));
    ASSERT_TRUE(cameUp(a.root / "a.log") && cameUp(b.root / "b.log")) << fileText(a.root / "a.log") << fileText(b.root / "b.log");
    // Both stores must have written a journal of their own as well as read the others to the end;
    // a program that only merged would not be settled.
    EXPECT_TRUE(waitFor([&] { return journalsSettled(a.store(), cloud) && journalsSettled(b.store(), cloud); }, 60s))
        << fileText(a.root / "a.log") << fileText(b.root / "b.log");
    EXPECT_TRUE(programA.terminate(test::kExitBound)) << fileText(a.root / "a.log");
    EXPECT_TRUE(programB.terminate(test::kExitBound)) << fileText(b.root / "b.log");
    // 650 songs: the 50 from before the copy must not be doubled, though both stores held them and
    // write them again.
    const auto all = sortedHistoryRows({before, onA, onB});
    EXPECT_EQ(sortedHistoryRows(a.store()), all);
    EXPECT_EQ(sortedHistoryRows(b.store()), all);
}

// A cloud folder that holds a copy of this store's journal already gets
// nothing appended twice.
TEST(HistoryProgram, AJournalCopyInTheCloudFolderIsNotWrittenAgain) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const Computer computer = makeComputer("history-journal-copy");
    const fs::path cloud = computer.root / "other-cloud";
    const auto mine = journalSongs("Mine", 200, secondsDaysAgo(10));
    const Uuid device = storeSongs(computer.store(), mine);
    appendJournal(cloud, device, 1, mine);
    // Taken before the program starts, to be compared with the size after it has quit.
    const auto size = fs::file_size(journalOf(cloud, device));
    computer.writeSettings({{"cloudStoreDirectory", foundation::Value(cloud.string())}});

    ProgramProcess program(TAVELO_PROGRAM, {}, computer.root / "program.log", computer.env(bus.address()));
    ASSERT_TRUE(cameUp(computer.root / "program.log")) << fileText(computer.root / "program.log");
    // Settled means that the store has noted the size of this very journal. Without the wait, an
    // unchanged file could just mean that the program had not looked at it yet.
    EXPECT_TRUE(waitFor([&] { return journalsSettled(computer.store(), cloud); }, 30s))
        << fileText(computer.root / "program.log");
    EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(computer.root / "program.log");
    EXPECT_EQ(fs::file_size(journalOf(cloud, device)), size);
    // The store's own songs must not come back from the journal as second rows either.
    EXPECT_EQ(sortedHistoryRows(computer.store()), sortedHistoryRows({mine}));
}

}  // namespace
}  // namespace tavelo::test
