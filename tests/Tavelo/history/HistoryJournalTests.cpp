/*
 * Exercises the song history journal from the single text line up to two stores syncing through
 * one folder. The format cases check formatEntry, formatHide and parseLine against each other, and
 * the parser cases feed raw bytes in pieces and watch which offsets count as read. The store cases
 * drive pending, markWritten and apply directly, with no files in between. The sync cases run
 * whole SongHistoryJournal objects for one or two computers that share nothing but a cloud folder;
 * their work arrives through the main queue, so results are awaited by pumping that queue.
 * Fixtures build their directories under HOME, which has to be set.
 */
#include "Tavelo/history/HistoryJournalFormat.h"
#include "Tavelo/history/HistoryViewModel.h"
#include "Tavelo/history/SongHistoryJournal.h"

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/foundation/Json.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/log/Logger.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace historyjournal;
using namespace std::chrono_literals;

// Contains letters, which lets the file name test tell upper from lower case; kOther is digits
// only and could not.
const Uuid kDevice = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
const Uuid kOther = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const std::string kDeviceText = kDevice.uuidString();

// The thumbnail opens with FF D8 FF because parseLine refuses pictures that are not JPEG. The
// quarter second in the timestamp is exact in binary, so the value can be compared for equality
// after a trip through text.
SongHistoryEntry sampleEntry() {
    SongHistoryEntry e;
    e.stationID = kOther;
    e.stationName = "Radio";
    e.artist = "Artist";
    e.title = "Title";
    e.artworkURL = "https://art.example/a.jpg";
    e.appleMusicURL = "https://music.example/a";
    e.shazamURL = "https://shazam.example/t";
    e.thumbnail = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2};
    e.timestamp = wallTimeFromSeconds(1765000000.25);
    e.shazamed = true;
    return e;
}

// A line of an entry with one member replaced (or removed with a null).
std::string entryLine(const std::string& key = {}, const nlohmann::json& value = {}) {
    std::string line = formatEntry(kDevice, 7, sampleEntry());
    auto json = *foundation::parseJson(line);
    if (!key.empty()) {
        // Since null means removal, a member that is present with a JSON null cannot be made here.
        // An empty key leaves the entry as sampleEntry() has it.
        if (value.is_null()) {
            json.erase(key);
        } else {
            json[key] = value;
        }
    }
    return foundation::dumpJson(json);
}

TEST(HistoryJournalFormat, AnEntryAndAHideReadBackAsWritten) {
    const SongHistoryEntry e = sampleEntry();
    const std::string entry = formatEntry(kDevice, 7, e);
    const std::string hide = formatHide(kDevice, kOther, 3);
    // The arguments are the writing device, the device the song came from, and the song's id on
    // that device. Writer and origin differ here so that a mix-up of the two would show.
    ASSERT_EQ(entry.back(), '\n');
    // parseLine takes a line without its newline, so the last byte is cut off; in the other
    // direction the newline is part of what the format functions return.
    const auto readEntry = parseLine(std::string_view(entry).substr(0, entry.size() - 1), kDevice);
    ASSERT_TRUE(readEntry);
    EXPECT_EQ(std::get<EntryRecord>(*readEntry), (EntryRecord{kDevice, 7, e}));
    const auto readHide = parseLine(std::string_view(hide).substr(0, hide.size() - 1), kDevice);
    ASSERT_TRUE(readHide);
    EXPECT_EQ(std::get<HideRecord>(*readHide), (HideRecord{kDevice, kOther, 3}));
}

// Names longer than any the program takes in are cut as everywhere else; the song stays.
TEST(HistoryJournalFormat, OverlongNamesReadBackCut) {
    const struct {
        const char* key;
        // The member pointer pairs a JSON key with its struct field, so one loop can both lengthen
        // the text in the line and build the expected entry.
        std::string SongHistoryEntry::*field;
    } cases[] = {{"stationName", &SongHistoryEntry::stationName},
                 {"artist", &SongHistoryEntry::artist},
                 {"title", &SongHistoryEntry::title}};
    for (const auto& c : cases) {
        // 120 * 1024 is 122,880 one-byte characters, so the cut falls at exactly kMaxNameBytes
        // with no multi-byte character to split. A name is shortened where an overlong link, in
        // the next test, makes the whole line fail.
        const auto read = parseLine(entryLine(c.key, std::string(120 * 1024, 'n')), kDevice);
        ASSERT_TRUE(read) << c.key;
        SongHistoryEntry expected = sampleEntry();
        expected.*c.field = std::string(kMaxNameBytes, 'n');
        EXPECT_EQ(std::get<EntryRecord>(*read).entry, expected) << c.key;
    }
}

// Most cases change one member of an otherwise valid line, so the reason can be blamed on that
// member. Some show more than the reason says: the nested object is valid JSON and is refused for
// its depth, and "iVBORw0KGgo=" is well-formed Base64 and is refused for its content. The run of
// 'A' is no JPEG either but is reported by size, which means the size is checked first: 2N Base64
// characters stand for 1.5N bytes.
TEST(HistoryJournalFormat, RefusesLinesThatAreNotThisDevicesRecords) {
    // One byte over the limit, the smallest length that has to be refused.
    const std::string longText(kMaxTextBytes + 1, 'x');
    const struct {
        std::string line;
        std::string reason;
    } cases[] = {
        {"not json", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {R"({"a":{"b":{"c":{"d":{"e":1}}}}})", "not a JSON object"},
        {entryLine("v", 2), "unsupported version"},
        {entryLine("v", nullptr), "unsupported version"},
        {entryLine("device", kOther.uuidString()), "written for another device than the journal's"},
        {entryLine("device", "../../etc"), "\"device\" is not a device or station identifier"},
        {entryLine("id", 0), "\"id\" is not a positive integer"},
        {entryLine("id", -4), "\"id\" is not a positive integer"},
        {entryLine("id", "7"), "\"id\" is not a positive integer"},
        {entryLine("id", 1.5), "\"id\" is not a positive integer"},
        {entryLine("kind", "delete"), "unknown kind"},
        {entryLine("stationID", "radio"), "\"stationID\" is not a device or station identifier"},
        {entryLine("title", nullptr), "missing \"title\""},
        {entryLine("artist", 5), "\"artist\" is not a text"},
        {entryLine("artworkURL", longText), "\"artworkURL\" is too long"},
        {entryLine("timestamp", "today"), "\"timestamp\" is not a number"},
        {entryLine("timestamp", nullptr), "\"timestamp\" is not a number"},
        {entryLine("timestamp", 1e308), "\"timestamp\" is out of range"},
        {entryLine("timestamp", -1e308), "\"timestamp\" is out of range"},
        {entryLine("timestamp", -0.5), "\"timestamp\" is out of range"},
        {entryLine("timestamp", 4102444800.5), "\"timestamp\" is out of range"},
        {entryLine("shazamed", 1), "\"shazamed\" is not a boolean"},
        {entryLine("thumbnail", "not base64!"), "\"thumbnail\" is not a JPEG in Base64"},
        {entryLine("thumbnail", "iVBORw0KGgo="), "\"thumbnail\" is not a JPEG in Base64"},
        {entryLine("thumbnail", std::string(kMaxThumbnailBytes * 2, 'A')), "\"thumbnail\" is not a small picture"},
        {R"({"v":1,"kind":"hide","device":")" + kDeviceText + R"(","id":3})",
         "\"origin\" is not a device or station identifier"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that text left by the previous case cannot satisfy the
        // comparison below.
        std::string reason;
        // Some lines are many kilobytes long; the first 200 characters are enough to recognise a
        // case in a failure message.
        EXPECT_FALSE(parseLine(c.line, kDevice, &reason)) << c.line.substr(0, 200);
        EXPECT_EQ(reason, c.reason) << c.line.substr(0, 200);
    }
}

// A link that is not http or https with a host costs the entry that link and nothing else: the
// record must still be read, with the field empty. This differs from a link of the wrong length,
// which refuses the line.
TEST(HistoryJournalFormat, KeepsOnlyWebLinksOfAnEntry) {
    const struct {
        std::string link;
        bool kept;
    } cases[] = {
        {"https://art.example/a.jpg", true},
        {"http://art.example/a.jpg", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"http://", false},
        {"tavelo://play?url=x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        for (const char* key : {"artworkURL", "appleMusicURL", "shazamURL"}) {
            const auto record = parseLine(entryLine(key, c.link), kDevice);
            ASSERT_TRUE(record) << key << " " << c.link;
            const auto& e = std::get<EntryRecord>(*record).entry;
            // Picks the field that belongs to the key under test, so the three link members go
            // through the same table of links.
            const auto& field = std::string(key) == "artworkURL"      ? e.artworkURL
                                : std::string(key) == "appleMusicURL" ? e.appleMusicURL
                                                                      : e.shazamURL;
            EXPECT_EQ(field.has_value(), c.kept) << key << " " << c.link;
        }
    }
}

// The accepted name is exactly the upper-case identifier plus ".jsonl". The lower-case spelling is
// refused, so one device cannot appear under two file names, and so are temporary files and names
// with a path in front.
TEST(HistoryJournalFormat, NamesJournalFilesOnlyByTheDevicesCanonicalIdentifier) {
    EXPECT_EQ(fileName(kDevice), kDeviceText + ".jsonl");
    const struct {
        std::string name;
        bool device;
    } cases[] = {
        {kDeviceText + ".jsonl", true},
        {"6f9619ff-8b86-4011-b42d-00c04fc964ff.jsonl", false},
        {kDeviceText, false},
        {kDeviceText + ".jsonl.tmp", false},
        {"../" + kDeviceText + ".jsonl", false},
        {".jsonl", false},
        {"settings.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(deviceForFileName(c.name).has_value(), c.device) << c.name;
}

// What a parser has delivered so far. feed() appends to both lists, so results of several calls
// add up and an index refers to the whole run, not to the last piece.
struct Fed {
    std::vector<Record> records;
    std::vector<LineError> errors;
};

TEST(HistoryJournalParser, WaitsForAPartialLastLineAndResumesAfterIt) {
    const std::string first = formatHide(kDevice, kOther, 1);
    const std::string second = formatHide(kDevice, kOther, 2);
    JournalParser parser(kDevice);
    Fed fed;
    // Ends 20 bytes into the second line. The parser has to hold on to those bytes itself, because
    // the next call passes only what follows them.
    parser.feed(first + second.substr(0, 20), fed.records, fed.errors);
    EXPECT_EQ(fed.records.size(), 1u);
    // Counts up to the last newline, not up to the last byte fed. A reader that stops now and
    // resumes at this offset gets the partial line again from its start.
    EXPECT_EQ(parser.committed(), first.size());
    parser.feed(second.substr(20), fed.records, fed.errors);
    ASSERT_EQ(fed.records.size(), 2u);
    EXPECT_EQ(std::get<HideRecord>(fed.records[1]).originID, 2);
    EXPECT_EQ(parser.committed(), first.size() + second.size());
    EXPECT_TRUE(fed.errors.empty());
}

// A line that cannot be used must neither stop the reading nor shift the offsets of what follows.
// Four lines after the empty one are fed; one gives a record and three give errors.
TEST(HistoryJournalParser, SkipsBadAndOverlongLinesByTheirOffsetAndReadsOn) {
    const std::string good = formatHide(kDevice, kOther, 9);
    const std::string longLine = std::string(kMaxLineBytes + 10, 'x') + "\n";
    const std::string foreign = formatHide(kOther, kOther, 4);
    // The leading newline is an empty line: it yields no record and no error, yet takes up one
    // byte of the offsets checked below.
    const std::string bytes = "\n" + longLine + "garbage\n" + foreign + good;
    // The first size delivers everything in one call, 4096 splits the long line, and 7 splits
    // practically every line. The outcome has to be the same for the three of them.
    for (std::size_t piece : {std::size_t(1) << 30, std::size_t(4096), std::size_t(7)}) {
        // Started part-way into a file, as a resumed read is.
        JournalParser parser(kDevice, 100);
        Fed fed;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            parser.feed(std::string_view(bytes).substr(at, piece), fed.records, fed.errors);
        }
        ASSERT_EQ(fed.records.size(), 1u) << piece;
        EXPECT_EQ(std::get<HideRecord>(fed.records[0]).originID, 9);
        ASSERT_EQ(fed.errors.size(), 3u) << piece;
        // The parser started at 100 and the empty line took one byte, so the long line begins at
        // 101.
        EXPECT_EQ(fed.errors[0].offset, 101u);
        EXPECT_EQ(fed.errors[0].reason, "line too long");
        // longLine includes its newline, so this is the first byte of "garbage": the rest of an
        // overlong line is skipped up to its end and not taken for a new line.
        EXPECT_EQ(fed.errors[1].offset, 101 + longLine.size());
        EXPECT_EQ(fed.errors[2].reason, "written for another device than the journal's");
        // Refused lines count as read too; otherwise a resumed read would report them again.
        EXPECT_EQ(parser.committed(), 100 + bytes.size());
    }
}

// The titles, oldest first; " (hidden)" marks hidden entries.
std::vector<std::string> titles(SongHistoryContext& context) {
    std::vector<std::string> out;
    // newest() gives the latest first, hence the reversal below. The cap of 100 has to stay above
    // what a test stores; the largest here holds 60 songs.
    const auto entries = context.newest(100);
    // A failed read looks like an empty history, so a test that polls for rows just tries again.
    if (!entries) return out;
    for (const auto& e : *entries) out.push_back(e.title + (e.isHidden ? " (hidden)" : ""));
    std::reverse(out.begin(), out.end());
    return out;
}

// The bookkeeping in one store, without files.
class HistoryJournalStoreTest : public ::testing::Test {
protected:
    // The counter starts from zero in each process, so a directory of the same name may remain
    // from an earlier run and is removed first. The store works on the container's context and is
    // therefore made after it.
    HistoryJournalStoreTest() {
        const fs::path dir = fs::path(std::getenv("HOME")) / ("journal-store-" + std::to_string(counter_++));
        fs::remove_all(dir);
        container = makeSongHistoryContainer(dir);
        journal = std::make_unique<SongHistoryJournalStore>(container->mainContext());
        own = *journal->prepare();
    }
    std::vector<std::string> rows() { return titles(container->mainContext()); }
    // Songs made here differ in title and origin alone; the timestamp and the rest come from
    // sampleEntry().
    static EntryRecord entry(const Uuid& device, std::int64_t id, const std::string& title) {
        SongHistoryEntry e = sampleEntry();
        e.title = title;
        return {device, id, e};
    }

    // Static because the test framework builds a new fixture object for each test; a plain member
    // would give them the same directory.
    static inline int counter_ = 0;
    // Declared before the journal, so it is destroyed after the journal that works on its context.
    std::shared_ptr<SongHistoryContainer> container;
    std::unique_ptr<SongHistoryJournalStore> journal;
    Uuid own;
};

TEST_F(HistoryJournalStoreTest, KeepsItsDeviceIdentifier) {
    EXPECT_FALSE(own.isNil());
    EXPECT_EQ(journal->prepare(), own);
}

// apply() returns how many changes reached the history, and the counts are the point here: records
// seen before, hides without an entry and this store's own entries add nothing.
TEST_F(HistoryJournalStoreTest, MergesEachEntryOnceAndAHideThatCameFirst) {
    const Uuid third = Uuid::random();
    // Another computer hid entry 2 of kDevice before its entry reached us.
    EXPECT_EQ(journal->apply(own, {HideRecord{third, kDevice, 2}}), 0);
    // Three records, two changes: the entry written under our own identifier is not merged back.
    // "Two" arrives already hidden by the earlier hide and still counts once.
    EXPECT_EQ(journal->apply(own, {entry(kDevice, 1, "One"), entry(kDevice, 2, "Two"), entry(own, 3, "Ours")}), 2);
    EXPECT_EQ(journal->apply(own, {entry(kDevice, 1, "One"), entry(kDevice, 2, "Two")}), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"One", "Two (hidden)"}));
    // The same hide twice in one batch counts once, since the second finds the entry already
    // hidden.
    EXPECT_EQ(journal->apply(own, {HideRecord{third, kDevice, 1}, HideRecord{third, kDevice, 1}}), 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"One (hidden)", "Two (hidden)"}));
    // Merged entries and hides made elsewhere are nothing this store writes.
    const auto pending = journal->pending(own, false);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->lines, "");
}

// Follows one store through its bookkeeping: what is pending, what counts as written, and which
// hides are passed on. A hide made here is written, while one that came from elsewhere is applied
// and left to the journal it came in.
TEST_F(HistoryJournalStoreTest, WritesItsOwnEntriesAndHidesAndFollowsHidesOfThem) {
    SongHistoryEntry e = sampleEntry();
    const auto first = *container->mainContext().insert(e);
    const auto second = *container->mainContext().insert(e);
    ASSERT_TRUE(container->mainContext().setHidden(first));
    auto pending = journal->pending(own, false);
    ASSERT_TRUE(pending);
    // The order is part of the contract: entries by id first, then hides, so a reader that goes
    // from top to bottom meets a song before its hide.
    EXPECT_EQ(pending->lines, formatEntry(own, first.rawValue, e) + formatEntry(own, second.rawValue, e) +
                                  formatHide(own, own, first.rawValue));
    ASSERT_TRUE(journal->markWritten(*pending, pending->lines.size(), 1));
    EXPECT_EQ(journal->pending(own, false)->lines, "");
    // The recorded file size follows the byte count given to markWritten, not a file, as none
    // exists in this test.
    EXPECT_EQ(journal->ownFile().size, pending->lines.size());
    // A hide of our entry made on another computer: applied, not written back;
    // a hide naming a merged entry by its local id is refused.
    EXPECT_EQ(journal->apply(own, {entry(kDevice, 1, "Merged")}), 1);
    // The rows share one timestamp, so this relies on newest() putting the last inserted row
    // first.
    const auto merged = container->mainContext().newest(1)->front().id;
    // Both hides name our own device as the origin. The second id exists in this store but belongs
    // to a song that came from kDevice, so only the first hide applies.
    EXPECT_EQ(journal->apply(own, {HideRecord{kDevice, own, second.rawValue}, HideRecord{kDevice, own, merged.rawValue}}),
              1);
    EXPECT_TRUE(container->mainContext().entry(second)->isHidden);
    EXPECT_FALSE(container->mainContext().entry(merged)->isHidden);
    EXPECT_EQ(journal->pending(own, false)->lines, "");
    // Hiding the merged entry here is written under its origin.
    ASSERT_TRUE(container->mainContext().setHidden(merged));
    // The line carries kDevice and id 1, not the local row id, because other computers know the
    // song by its origin alone.
    EXPECT_EQ(journal->pending(own, false)->lines, formatHide(own, kDevice, 1));
    // A lost journal is written again whole.
    const auto rebuilt = journal->pending(own, true);
    // With true, what was marked as written is ignored. The hide of the second song is now
    // included although it came from elsewhere, but the merged song itself is not: its entry
    // belongs in kDevice's journal.
    EXPECT_EQ(rebuilt->lines, formatEntry(own, first.rawValue, e) + formatEntry(own, second.rawValue, e) +
                                  formatHide(own, own, first.rawValue) + formatHide(own, own, second.rawValue) +
                                  formatHide(own, kDevice, 1));
}

// Two stores on one cloud folder, as two computers.
class HistoryJournalSyncTest : public ::testing::Test {
protected:
    // One computer with its own store and notification center, so news can pass to the other
    // through the cloud folder alone. Members are destroyed in reverse order: the observer token
    // first, then the journal, then the center and container it was started with.
    struct Computer {
        std::shared_ptr<SongHistoryContainer> container;
        rt::NotificationCenter center;
        std::unique_ptr<SongHistoryJournal> journal;
        int refreshes = 0;
        rt::ObserverToken token;
    };

    HistoryJournalSyncTest() {
        root = fs::path(std::getenv("HOME")) / ("journal-sync-" + std::to_string(counter_++));
        fs::remove_all(root);
        cloud = root / "cloud";
    }
    void start(Computer& c, const std::string& name, SongHistoryJournal::Limits limits = {}) {
        // An existing container is kept. Tests use this to fill a store before its journal first
        // starts, or to restart the journal on the same store.
        if (!c.container) c.container = makeSongHistoryContainer(root / name);
        // Registered before the journal starts, so a refresh requested early is counted as well.
        // The callback holds a reference to the Computer, which must not move meanwhile.
        c.token = c.center.addObserver(notification::historyRefreshRequested,
                                       [&c](const rt::Notification&) { ++c.refreshes; });
        c.journal = SongHistoryJournal::start(c.container, cloud, c.center, limits);
        ASSERT_TRUE(c.journal);
    }
    std::vector<std::string> rows(Computer& c) { return titles(c.container->mainContext()); }
    bool waitForRows(Computer& c, const std::vector<std::string>& expected, std::chrono::seconds bound = 10s) {
        // Polls the rows while the main queue runs. A plain sleep would not do, as work posted to
        // that queue would stay undone.
        return queue.runUntil([&] { return rows(c) == expected; }, bound);
    }
    static std::optional<SongHistoryEntryID> record(Computer& c, const std::string& title) {
        SongHistoryEntry e = sampleEntry();
        e.title = title;
        auto id = c.container->mainContext().insert(e);
        // The insert alone does not tell a running journal that there is something to write; this
        // notification does. Songs recorded before a journal starts are picked up at its start.
        if (id) postSongHistoryUpdated(*id, c.center);
        return id;
    }

    static inline int counter_ = 0;
    // Declared before the computers, so the queue outlives their journals when the fixture is torn
    // down.
    test::RealTimeMainQueue queue;
    fs::path root;
    fs::path cloud;
    Computer a;
    Computer b;
};

TEST_F(HistoryJournalSyncTest, ASongRecordedOnOneAppearsOnceOnTheOtherAndAHideComesBack) {
    start(a, "a");
    start(b, "b");
    ASSERT_TRUE(record(a, "First"));
    ASSERT_TRUE(waitForRows(b, {"First"}));
    EXPECT_TRUE(queue.runUntil([&] { return b.refreshes > 0; }, 5s));

    // The user deletes it from B's history list.
    foundation::SettingsStore defaults(root / "defaults.json");
    HistoryViewModel::Dependencies deps;
    deps.defaults = &defaults;
    deps.center = &b.center;
    auto browser = HistoryViewModel::create(std::move(deps));
    browser->setContainer(b.container);
    // Deleting from the list hides the row and does not remove it. The hide goes into B's journal
    // under A's identifier, and A then marks its own song.
    browser->deleteEntry(b.container->mainContext().newest(1)->front());
    EXPECT_TRUE(waitForRows(a, {"First (hidden)"}));

    // Read again from the start, nothing doubles; a restart of B neither.
    b.journal->importAll();
    // The old journal goes before a new one starts on the same container, while the container with
    // its record of merged songs stays.
    b.journal.reset();
    start(b, "b");
    ASSERT_TRUE(record(a, "Second"));
    EXPECT_TRUE(waitForRows(b, {"First (hidden)", "Second"}));
    EXPECT_TRUE(waitForRows(a, {"First (hidden)", "Second"}));
}

// Songs and a hide made while no journal ran have to be in the file once one starts, and a file
// that disappeared has to come back with the same content.
TEST_F(HistoryJournalSyncTest, AStoreThatExistedBeforeSharesItsWholeHistory) {
    a.container = makeSongHistoryContainer(root / "a");
    const auto old = record(a, "Old");
    ASSERT_TRUE(record(a, "Older"));
    ASSERT_TRUE(a.container->mainContext().setHidden(*old));
    start(a, "a");
    start(b, "b");
    EXPECT_TRUE(waitForRows(b, {"Old (hidden)", "Older"}));
    // A journal deleted in the cloud folder is written again whole, and read
    // again it adds nothing.
    a.journal.reset();
    // The file is named by the identifier kept in A's store; prepare() returns the existing one
    // and does not make another.
    const fs::path journalOfA = cloud / kFolderName / fileName(*SongHistoryJournalStore(a.container->mainContext()).prepare());
    const auto written = fs::file_size(journalOfA);
    fs::remove(journalOfA);
    start(a, "a");
    // exists() is asked first because file_size() throws for a file that is not there. Equal size
    // serves as the sign of a full rewrite, as the same songs and hides give the same lines.
    ASSERT_TRUE(queue.runUntil([&] { return fs::exists(journalOfA) && fs::file_size(journalOfA) == written; }, 10s));
    // Forgets how far B had read and goes through the journals from the start, the case in which
    // songs could double.
    b.journal->importAll();
    EXPECT_TRUE(waitForRows(b, {"Old (hidden)", "Older"}));
}

TEST_F(HistoryJournalSyncTest, HostileJournalsAreLoggedAndSkippedWithoutHanging) {
    // Created before the journal starts, so messages from the first import are caught.
    log::MemorySink sink;
    const fs::path folder = cloud / kFolderName;
    fs::create_directories(folder);
    auto name = [&] { return folder / fileName(Uuid::random()); };
    // Read as a file, this would never end. The pipe below would block a plain open for reading,
    // as nobody writes to it, and the directory has a valid journal name but no content to read.
    fs::create_symlink("/dev/zero", name());
    ASSERT_EQ(::mkfifo(name().c_str(), 0600), 0);
    fs::create_directory(name());
    {
        // Larger than the cap, without taking the space.
        std::ofstream huge(name());
        huge.close();
    }
    // Finds the empty file again by its type, since its random name was not kept. This has to run
    // before the mixed journal is created, which would otherwise be enlarged too.
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.is_regular_file() && !item.is_symlink()) {
            fs::resize_file(item.path(), SongHistoryJournal::kMaxFileBytes + 1);
        }
    }
    // Junk, a line claiming another device, a good entry, and a partial one.
    const fs::path mixed = folder / fileName(kDevice);
    SongHistoryEntry e = sampleEntry();
    e.title = "Good";
    // Four pieces: junk at byte 0, a line by kOther inside kDevice's file, a valid entry with id
    // 2, and the first 30 bytes of an entry with id 3.
    std::ofstream(mixed, std::ios::binary) << "\x01\x02junk\n"
                                           << formatEntry(kOther, 1, e) << formatEntry(kDevice, 2, e)
                                           << formatEntry(kDevice, 3, e).substr(0, 30);
    start(b, "b");
    // The oversized journal is read through first (about 5 s in the sanitizer
    // build, over 10 s on cores shared by several runs): a hang is what this looks for.
    ASSERT_TRUE(waitForRows(b, {"Good"}, 60s));
    EXPECT_TRUE(queue.runUntil([&] { return sink.contains("is larger than"); }, 5s));
    EXPECT_TRUE(sink.contains("is not a regular file; ignored"));
    EXPECT_TRUE(sink.contains("line at byte 0 skipped: not a JSON object"));
    EXPECT_TRUE(sink.contains("skipped: written for another device than the journal's"));
    // The partial line completes later and is read from where reading stopped.
    std::ofstream(mixed, std::ios::binary | std::ios::app) << formatEntry(kDevice, 3, e).substr(30);
    EXPECT_TRUE(waitForRows(b, {"Good", "Good"}));
}


// Two computers whose stores were copied from one share the device id: the
// first to find a line it did not write in its journal takes a new id (one
// log line), and from then on each has the other's songs, the copied ones once.
TEST_F(HistoryJournalSyncTest, ACopiedDataFolderTakesANewIdentifierAndBothShare) {
    log::MemorySink sink;
    a.container = makeSongHistoryContainer(root / "a");
    ASSERT_TRUE(record(a, "Before"));
    start(a, "a");
    const Uuid shared = *SongHistoryJournalStore(a.container->mainContext()).prepare();
    const fs::path journalOfA = cloud / kFolderName / fileName(shared);
    // The journal must hold A's first song before the copy is made, so that the copied store
    // believes it wrote this file.
    ASSERT_TRUE(queue.runUntil([&] { return fs::exists(journalOfA) && fs::file_size(journalOfA) > 0; }, 10s));
    // Journal and container are both let go before the copy, so the store's files are not in use
    // while they are duplicated.
    a.journal.reset();
    a.container.reset();
    fs::copy(root / "a", root / "b", fs::copy_options::recursive);
    a.container = makeSongHistoryContainer(root / "a");
    b.container = makeSongHistoryContainer(root / "b");
    ASSERT_EQ(SongHistoryJournalStore(b.container->mainContext()).prepare(), shared);
    // Both record a song under the same next id.
    ASSERT_TRUE(record(a, "On A"));
    ASSERT_TRUE(record(b, "On B"));
    // Taken before A restarts. Growth past this size shows that "On A" is in the file, so B,
    // started after that, is the one that meets a line it did not write and changes its
    // identifier.
    const auto journalSize = fs::file_size(journalOfA);
    start(a, "a");
    ASSERT_TRUE(queue.runUntil([&] { return fs::file_size(journalOfA) > journalSize; }, 10s));
    start(b, "b");
    EXPECT_TRUE(waitForRows(b, {"Before", "On B", "On A"}));
    EXPECT_TRUE(waitForRows(a, {"Before", "On A", "On B"}));
    ASSERT_TRUE(record(a, "Later A"));
    ASSERT_TRUE(record(b, "Later B"));
    EXPECT_TRUE(waitForRows(b, {"Before", "On B", "On A", "Later B", "Later A"}));
    EXPECT_TRUE(waitForRows(a, {"Before", "On A", "On B", "Later A", "Later B"}));
    // B moved to a new identifier and A kept the shared one; if both moved, the songs in the old
    // journal would have no owner.
    EXPECT_NE(SongHistoryJournalStore(b.container->mainContext()).prepare(), shared);
    EXPECT_EQ(SongHistoryJournalStore(a.container->mainContext()).prepare(), shared);
    const auto changes = sink.messages();
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                            [](const std::string& m) { return m.find("another store wrote") != std::string::npos; }),
              1);
}

// An older version merged a song twice when it came in two journals of one
// store (a copied data folder's old and new identifier): such rows become one,
// a hide that came with the removed one stays, and a hide naming it still
// arrives. Two alike songs of one device and songs recorded here stay.
TEST_F(HistoryJournalSyncTest, SongsAnOlderVersionMergedTwiceBecomeOneEntry) {
    b.container = makeSongHistoryContainer(root / "b");
    auto& context = b.container->mainContext();
    ASSERT_TRUE(SongHistoryJournalStore(context).prepare());
    const Uuid renamed = Uuid::random();
    // One row to put in the store. hiddenThere sets both the entry's own mark and the hidden
    // column of its origin row.
    struct Row {
        std::string title;
        std::optional<std::pair<Uuid, int>> origin;  // none: recorded here
        bool hiddenThere = false;
    };
    // Eight rows that should become six. "Twice" and "Hidden" exist under two identifiers and
    // shrink to one each; "Alike" has two ids of one device and "Mine" has no origin, so both
    // pairs stay.
    const std::vector<Row> held{{"Twice", {{kDevice, 1}}},   {"Twice", {{renamed, 1}}},
                                {"Alike", {{kDevice, 2}}},   {"Alike", {{kDevice, 3}}},
                                {"Mine", std::nullopt},      {"Mine", std::nullopt},
                                {"Hidden", {{kDevice, 4}}},  {"Hidden", {{renamed, 2}}, true}};
    for (const auto& row : held) {
        SongHistoryEntry e = sampleEntry();
        e.title = row.title;
        e.isHidden = row.hiddenThere;
        const auto id = context.insert(e);
        ASSERT_TRUE(id);
        if (!row.origin) continue;
        // Goes straight to the table and so past the merging in apply(), which lets two origins of
        // one song stand as separate rows.
        auto note = context.database().prepare(
            "INSERT INTO SongHistoryOrigin (device, originID, entryID, hidden) VALUES (?1, ?2, ?3, ?4)");
        ASSERT_TRUE(note.bind(1, row.origin->first.uuidString())
                        .bind(2, row.origin->second)
                        .bind(3, id->rawValue)
                        .bind(4, row.hiddenThere)
                        .run());
    }
    start(b, "b");
    EXPECT_TRUE(waitForRows(b, {"Twice", "Alike", "Alike", "Mine", "Mine", "Hidden (hidden)"}));
    fs::create_directories(cloud / kFolderName);
    // Names the song by its second identifier. The remaining "Twice" row has to answer to both
    // origins, renamed 1 as well as kDevice 1, whichever of the two rows was removed.
    std::ofstream(cloud / kFolderName / fileName(renamed), std::ios::binary) << formatHide(renamed, renamed, 1);
    EXPECT_TRUE(waitForRows(b, {"Twice (hidden)", "Alike", "Alike", "Mine", "Mine", "Hidden (hidden)"}));
}

// A journal past the read limit is merged as far as it holds whole lines.
TEST_F(HistoryJournalSyncTest, AJournalLongerThanTheLimitIsMergedAsFarAsItIsReadable) {
    const fs::path folder = cloud / kFolderName;
    fs::create_directories(folder);
    const fs::path other = folder / fileName(kDevice);
    {
        std::ofstream out(other, std::ios::binary);
        for (int i = 1; i <= 3; ++i) {
            SongHistoryEntry e = sampleEntry();
            e.title = "Long " + std::to_string(i);
            out << formatEntry(kDevice, i, e);
        }
    }
    // The added zeros contain no newline, so the whole lines are the three entries at the start;
    // the rest is one unfinished line past the limit.
    fs::resize_file(other, SongHistoryJournal::kMaxFileBytes + 4096);  // a hole of zeros, without the space
    log::MemorySink sink;
    start(b, "b");
    EXPECT_TRUE(waitForRows(b, {"Long 1", "Long 2", "Long 3"}));
    EXPECT_TRUE(sink.contains("merged in parts"));
}

// Past its limit a store's journal is written again with the newest of what the
// store holds: it stays bounded, a reader takes nothing twice and hides still travel.
TEST_F(HistoryJournalSyncTest, AJournalPastItsLimitIsCompactedAndReadersTakeNothingTwice) {
    // Close to the longest line below: "Title" with id 1000 has 5 + 4 varying characters, as many
    // as "Song 59" with a two-digit id has in 7 + 2.
    const std::size_t line = formatEntry(kDevice, 1000, sampleEntry()).size();
    SongHistoryJournal::Limits limits;
    // Rewriting starts past about 20 songs and goes down to about 10, so 60 songs force it several
    // times. B runs with the default limits.
    limits.compactAt = 20 * line;
    limits.compactTo = 10 * line;
    start(a, "a", limits);
    start(b, "b");
    const fs::path journalOfA = cloud / kFolderName / fileName(*SongHistoryJournalStore(a.container->mainContext()).prepare());
    std::vector<SongHistoryEntryID> ids;
    std::uintmax_t largest = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string title = "Song " + std::to_string(i);
        ids.push_back(*record(a, title));
        // Written before the next one is recorded: one song a pass.
        ASSERT_TRUE(queue.runUntil([&] {
            std::ifstream in(journalOfA, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The quotes belong to the search: without them "Song 1" would also be found in the
            // line of "Song 10".
            return bytes.find("\"" + title + "\"") != std::string::npos;
        }, 10s));
        // True at 9, 19 and so on up to 59. B has to read at least this often, because a rewritten
        // journal keeps about the ten newest songs and older ones can no longer be read from it.
        if (i % 10 == 9) {
            // b catches up now and then, as a second computer would.
            ASSERT_TRUE(queue.runUntil([&] { return !rows(b).empty() && rows(b).back() == "Song " + std::to_string(i); }, 10s));
        }
        largest = std::max(largest, fs::file_size(journalOfA));
    }
    // Sixty songs would take 60 lines; past the limit by at most one pass's songs.
    EXPECT_LT(largest, 2 * limits.compactAt);
    EXPECT_LT(fs::file_size(journalOfA), 2 * limits.compactAt);
    ASSERT_TRUE(a.container->mainContext().setHidden(ids.back()));
    // setHidden is called directly on the context, so the notification that makes A's journal
    // write the hide is posted by hand.
    postSongHistoryUpdated(std::nullopt, a.center);
    std::vector<std::string> expected;
    // B must hold the 59 earlier songs once each, including those that A's journal has since
    // dropped: compaction shortens the file, not a reader's history.
    for (int i = 0; i < 59; ++i) expected.push_back("Song " + std::to_string(i));
    expected.push_back("Song 59 (hidden)");
    EXPECT_TRUE(waitForRows(b, expected));
}

}  // namespace
}  // namespace tavelo
