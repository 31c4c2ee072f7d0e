/*
 * Puts store files of many kinds on disk and checks what makeSongHistoryContainer makes of them.
 * Files of older versions, empty files and missing ones must come up at the current version;
 * unusable ones must keep their bytes while the history lives in memory and one log line tells
 * why. The fixtures are written through store::Database directly, so they do not lean on the
 * container. A MemorySink has to exist before the container to catch what opening logs.
 */
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/history/SongHistorySchema.h"

#include "Platform/crypto/Sha256.h"
#include "Platform/log/Logger.h"
#include "Platform/store/Database.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<store::SqlValue>>;

// Each older release's table, written here as that release wrote it.
const char* const kTableV1 =
    "CREATE TABLE SongHistoryEntry (id INTEGER PRIMARY KEY AUTOINCREMENT, stationID TEXT NOT NULL, "
    "stationName TEXT NOT NULL, artist TEXT NOT NULL, title TEXT NOT NULL, artworkURL TEXT, appleMusicURL TEXT, "
    "thumbnail BLOB, timestamp REAL NOT NULL);";
// Left without its closing parenthesis: tableSQL adds the later versions' columns before it closes
// the statement.
const char* const kTableV2 =
    "CREATE TABLE SongHistoryEntry (id INTEGER PRIMARY KEY AUTOINCREMENT, stationID TEXT NOT NULL DEFAULT '', "
    "stationName TEXT NOT NULL DEFAULT '', artist TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', "
    "artworkURL TEXT DEFAULT NULL, appleMusicURL TEXT DEFAULT NULL, thumbnail BLOB DEFAULT NULL, "
    "timestamp REAL NOT NULL DEFAULT 0, shazamURL TEXT DEFAULT NULL, shazamed INTEGER NOT NULL DEFAULT 0";
const char* const kIndexes =
    "CREATE INDEX SongHistoryEntry_timestamp ON SongHistoryEntry (timestamp);"
    "CREATE INDEX SongHistoryEntry_stationName ON SongHistoryEntry (stationName);";

// Version 1 returns early and so has no indexes. Version 4, for example, is the version 2 text
// with isHidden and fromWatch added, then the closing parenthesis and both indexes.
std::string tableSQL(int version) {
    if (version == 1) return kTableV1;
    std::string sql = kTableV2;
    if (version >= 3) sql += ", isHidden INTEGER NOT NULL DEFAULT 0";
    if (version >= 4) sql += ", fromWatch INTEGER NOT NULL DEFAULT 0";
    if (version >= 5) sql += ", processed INTEGER NOT NULL DEFAULT 1";
    return sql + ");" + kIndexes;
}

// ASSERT needs a void function, so a failed open is recorded here and null is returned.
std::unique_ptr<store::Database> openFile(const fs::path& file) {
    std::string error;
    auto db = store::Database::open(file.string(), {}, &error);
    EXPECT_TRUE(db) << error;
    return db;
}

// Writes a store of `version` with rows that use every column of it.
void writeStore(const fs::path& file, int version, const std::string& extraSQL = {}) {
    auto db = openFile(file);
    ASSERT_TRUE(db->exec(tableSQL(version) + extraSQL)) << db->errorMessage();
    const store::Blob thumbnail{0xff, 0xd8, 0x00, 0x01, 0xfe};
    struct Row {
        const char* station;
        const char* artist;
        const char* title;
        store::SqlValue artwork, music, thumb;
        double timestamp;
    };
    // One row leaves the nullable columns null, one fills them all and has half a second in its
    // time, and one has an empty blob, which is not the same as null.
    const std::vector<Row> rows{
        {"Radio Eins", "Artist", "Title", std::monostate{}, std::monostate{}, std::monostate{}, 1.7e9},
        {"Радио Москва", "Кино", "Группа крови 🎵", std::string("https://img/1.jpg"),
         std::string("https://music/1"), thumbnail, 1.7e9 + 60.5},
        {"東京FM", "宇多田ヒカル", "First Love 👨‍👩‍👧", std::string("https://img/2.jpg"), std::monostate{},
         store::Blob{}, 1.7e9 + 120},
    };
    int n = 0;
    for (const auto& r : rows) {
        std::string sql =
            "INSERT INTO SongHistoryEntry (stationID, stationName, artist, title, artworkURL, appleMusicURL, "
            "thumbnail, timestamp";
        // The column list and the value list grow side by side and must stay equal in length. The
        // later flags get the opposite of their defaults, 1 for isHidden and fromWatch and 0 for
        // processed, so an upgrade that fell back to the defaults would be noticed.
        std::string values = "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8";
        // Values the later columns get only from their own release.
        if (version >= 2) sql += ", shazamURL, shazamed", values += ", 'https://shazam/x', 1";
        if (version >= 3) sql += ", isHidden", values += ", 1";
        if (version >= 4) sql += ", fromWatch", values += ", 1";
        if (version >= 5) sql += ", processed", values += ", 0";
        auto s = db->prepare(sql + ") " + values + ")");
        ASSERT_TRUE(s.valid()) << db->errorMessage();
        s.bind(1, "0E6A9F8C-2B4D-4C1E-9A3B-5D7F1E2C3B4" + std::to_string(n++))
            .bind(2, r.station)
            .bind(3, r.artist)
            .bind(4, r.title)
            .bind(5, r.artwork)
            .bind(6, r.music)
            .bind(7, r.thumb)
            .bind(8, r.timestamp);
        ASSERT_TRUE(s.run());
    }
    // SQLite gives a new file user version 0, so the number has to be set for the file to pass as
    // this version.
    ASSERT_TRUE(db->setUserVersion(version));
}

// Columns are named from the version's list rather than with *, which fixes their order: nine for
// version 1, fourteen for version 5. Rows read before and after an upgrade can then be compared by
// position.
Rows readRows(store::Database& db, int version) {
    std::string columns;
    for (const auto& name : songhistory::columnNames(version)) columns += (columns.empty() ? "" : ", ") + name;
    auto s = db.prepare("SELECT " + columns + " FROM SongHistoryEntry ORDER BY id");
    EXPECT_TRUE(s.valid()) << db.errorMessage();
    Rows rows;
    while (s.next()) {
        std::vector<store::SqlValue> row;
        for (int i = 0; i < s.columnCount(); ++i) row.push_back(s.value(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Collects the first column of each row. A statement that cannot be prepared gives an empty list,
// which fails against the expected one.
std::vector<std::string> texts(store::Database& db, const std::string& sql) {
    std::vector<std::string> out;
    auto s = db.prepare(sql);
    while (s.valid() && s.next()) out.push_back(s.text(0));
    return out;
}

std::string fileDigest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto digest = crypto::Sha256::hash(std::string_view(bytes));
    return std::string(digest.begin(), digest.end());
}

fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::path(std::getenv("HOME")) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(SongHistoryStore, OlderStoresOpenAtTheNewestVersionWithTheirValuesKept) {
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        log::MemorySink sink;
        const fs::path dir = freshFolder("store-v" + std::to_string(version));
        const fs::path file = dir / SongHistoryContainer::storeFileName;
        writeStore(file, version);
        // The temporary connection closes at the end of this statement, before the container opens
        // the file.
        const Rows before = readRows(*openFile(file), version);
        ASSERT_EQ(before.size(), 3u);

        auto container = makeSongHistoryContainer(dir);
        ASSERT_TRUE(container);
        EXPECT_FALSE(container->isInMemory());
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(sink.entries().empty()) << sink.messages().front();
        auto& db = container->mainContext().database();
        EXPECT_EQ(db.userVersion(), songhistory::currentVersion);
        EXPECT_EQ(texts(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // Indexes SQLite makes for its own use have no SQL text and are left out. A version 1 file
        // had neither of these two, so there the upgrade has to create them.
        EXPECT_EQ(texts(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
                  (std::vector<std::string>{"SongHistoryEntry_stationName", "SongHistoryEntry_timestamp"}));

        const Rows after = readRows(db, 5);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t r = 0; r < after.size(); ++r) {
            const auto& row = after[r];
            // Only the columns the old version had are compared: for version 1 these are 0 to 8,
            // and the checks below cover 9 to 13.
            for (std::size_t c = 0; c < before[r].size(); ++c) EXPECT_EQ(row[c], before[r][c]) << "row " << r << " column " << c;
            // Columns the store gained hold their defaults.
            if (version < 2) {
                EXPECT_EQ(row[9], store::SqlValue(std::monostate{}));
                EXPECT_EQ(row[10], store::SqlValue(std::int64_t(0)));
            }
            if (version < 3) EXPECT_EQ(row[11], store::SqlValue(std::int64_t(0)));
            if (version < 4) EXPECT_EQ(row[12], store::SqlValue(std::int64_t(0)));
            if (version < 5) EXPECT_EQ(row[13], store::SqlValue(std::int64_t(1)));
        }
        // The typed reader sees the same values.
        const auto entry = container->mainContext().entry(SongHistoryEntryID{2});
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->stationName, "Радио Москва");
        EXPECT_EQ(entry->title, "Группа крови 🎵");
        EXPECT_EQ(entry->thumbnail, (std::vector<std::uint8_t>{0xff, 0xd8, 0x00, 0x01, 0xfe}));
        // Only the version 5 fixture wrote 0 here; older files get the column's default of 1.
        EXPECT_EQ(entry->processed, version < 5);
        // The search index holds the rows that were there before it.
        ASSERT_TRUE(db.exec("UPDATE SongHistoryEntry SET processed = 1, isHidden = 0"));
        // The update above clears the flags of rows written hidden (version 3 on) or unprocessed
        // (version 5), so neither can keep row 2 from being found. The term is in capitals and has
        // to match the mixed-case title.
        const auto found = container->mainContext().page({"ГРУППА КРОВИ", {}, {}}, std::nullopt, 10);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().id, SongHistoryEntryID{2});
        EXPECT_EQ(texts(db, "SELECT rowid FROM SongHistorySearch WHERE SongHistorySearch MATCH '\"ヒカル\"'"),
                  std::vector<std::string>{"3"});
    }
}

TEST(SongHistoryStore, NoFileOrAnEmptyOneBecomesANewStore) {
    for (const bool emptyFile : {false, true}) {
        log::MemorySink sink;
        const fs::path dir = freshFolder(emptyFile ? "store-empty" : "store-none");
        if (emptyFile) std::ofstream(dir / SongHistoryContainer::storeFileName).flush();
        auto container = makeSongHistoryContainer(dir);
        EXPECT_FALSE(container->isInMemory());
        EXPECT_EQ(container->mainContext().database().userVersion(), songhistory::currentVersion);
        EXPECT_TRUE(sink.entries().empty());
        SongHistoryEntry e;
        e.title = "Song";
        const auto id = container->mainContext().insert(e);
        ASSERT_TRUE(id);
        // Ids are never reused, even after the newest row is deleted.
        auto& db = container->mainContext().database();
        ASSERT_TRUE(db.exec("DELETE FROM SongHistoryEntry"));
        // In an emptied table SQLite starts again at 1 unless the key is AUTOINCREMENT, so a
        // greater id shows that the counter outlived the rows.
        EXPECT_GT(container->mainContext().insert(e)->rawValue, id->rawValue);
    }
}

// write makes the file and must leave no connection to it open, because the file's digest is taken
// right afterwards.
struct BadStore {
    const char* name;
    std::function<void(const fs::path& file)> write;
};

TEST(SongHistoryStore, AStoreItCannotUseIsLeftAsItIsAndTheHistoryLivesInMemory) {
    const std::vector<BadStore> cases{
        {"newer version", [](const fs::path& f) {
             // The table itself is sound; only the number says that it comes from a newer release.
             writeStore(f, 5);
             openFile(f)->setUserVersion(9);
         }},
        {"random bytes", [](const fs::path& f) {
             std::mt19937 random(7);
             std::string bytes(8192, '\0');
             for (char& c : bytes) c = static_cast<char>(random());
             std::ofstream(f, std::ios::binary) << bytes;
         }},
        {"another program's database", [](const fs::path& f) {
             // Its user version is still 0, as in a new file, so the store has to notice the table
             // that is already there.
             openFile(f)->exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'x');");
         }},
        {"version 3 without its column", [](const fs::path& f) {
             // The number promises isHidden, but the version 2 table does not have it.
             writeStore(f, 2);
             openFile(f)->setUserVersion(3);
         }},
        {"a view in place of the table", [](const fs::path& f) {
             writeStore(f, 5);
             // The view offers the same columns under the same name, so a check of the names alone
             // would accept it.
             auto db = openFile(f);
             db->exec("ALTER TABLE SongHistoryEntry RENAME TO Hidden; CREATE VIEW SongHistoryEntry AS SELECT * FROM Hidden;");
         }},
        {"a stray index that the first step cannot create", [](const fs::path& f) {
             // Version 1 has no indexes, so the upgrade has to create one of this name and fails.
             // The digest below then shows that nothing half done stayed in the file.
             writeStore(f, 1, "CREATE INDEX SongHistoryEntry_timestamp ON SongHistoryEntry (title);");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = freshFolder("bad-store");
        const fs::path file = dir / SongHistoryContainer::storeFileName;
        c.write(file);
        const std::string digest = fileDigest(file);

        log::MemorySink sink;
        auto container = makeSongHistoryContainer(dir);
        ASSERT_TRUE(container);
        EXPECT_TRUE(container->isInMemory());
        const auto lines = sink.messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("SwiftData history container failed, falling back to in-memory history: ", 0), 0u);
        EXPECT_NE(lines[0].find(file.string() + ": "), std::string::npos) << "the file is not named: " << lines[0];
        // The fixed text is 71 characters long, and the colon and space after the path take 2, so
        // passing 75 calls for a reason of at least five characters.
        EXPECT_GT(lines[0].size(), 75u + file.string().size() + 2) << "the reason is missing";
        EXPECT_EQ(sink.messages("sync").size(), 1u);

        // The memory store is shared by every connection to it.
        SongHistoryEntry e;
        e.title = "Kept";
        ASSERT_TRUE(container->mainContext().insert(e));
        // A plain in-memory SQLite database belongs to one connection, so the second context sees
        // the row only if both open the same shared one.
        auto second = container->makeContext();
        ASSERT_TRUE(second);
        const auto newest = second->newest(5);
        ASSERT_TRUE(newest);
        ASSERT_EQ(newest->size(), 1u);
        EXPECT_EQ(newest->front().title, "Kept");

        // Taken again after the insert, which must have gone to memory alone. Opening a file in
        // WAL mode puts side files next to it, so those must be absent too.
        EXPECT_EQ(fileDigest(file), digest);
        for (const char* side : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(file.string() + side)) << side;
    }
}

TEST(SongHistoryStore, AFolderThatCannotBeMadeGivesAMemoryStore) {
    log::MemorySink sink;
    // A file where the folder should be: fails even for root.
    const fs::path blocker = freshFolder("store-blocked") / "data";
    std::ofstream(blocker) << "x";
    auto container = makeSongHistoryContainer(blocker / "tavelo");
    EXPECT_TRUE(container->isInMemory());
    const auto lines = sink.messages("sync");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("store-blocked"), std::string::npos) << lines[0];
    EXPECT_TRUE(container->mainContext().insert(SongHistoryEntry{}));
    // Two memory stores of one process stay apart.
    auto other = makeSongHistoryContainer(blocker / "other");
    // The first store holds a row and is still open, so a memory database shared between the two
    // would show 1 here.
    EXPECT_EQ(other->mainContext().newest(5)->size(), 0u);
}

// Connections of this process that have `file` open (the store file itself, not its side files).
int openedBy(const fs::path& file) {
    int count = 0;
    std::error_code ec;
    // Linux lists the process's open files here as links to full, resolved paths, so the path
    // passed in must contain no symbolic link to match. If the folder cannot be read, the count is
    // 0.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        // Another thread may close a descriptor between the listing and this read; the error then
        // yields an empty path, which does not match.
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) == file) ++count;
    }
    return count;
}

TEST(SongHistoryStore, AStoreLockedWhileTheProgramStartsIsWaitedForNotLeftForMemory) {
    const fs::path dir = freshFolder("locked-store");
    const fs::path file = dir / SongHistoryContainer::storeFileName;
    // The container is a temporary and closes here, so the holder below is the only connection
    // left, as the count of 1 confirms.
    makeSongHistoryContainer(dir)->mainContext().insert(SongHistoryEntry{});
    // Another connection holds the file's exclusive lock, as one does while it
    // switches the log mode, recovers or checkpoints the log; it lets go once
    // the opening connection has the file open.
    auto holder = openFile(file);
    // BEGIN IMMEDIATE takes the write lock at once. The deleted row is the mark that later tells
    // whether the holder's commit is seen.
    ASSERT_TRUE(holder->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; DELETE FROM SongHistoryEntry"))
        << holder->errorMessage();
    ASSERT_EQ(openedBy(file), 1);
    bool released = false;
    // makeSongHistoryContainer blocks the test's thread until the lock is gone, so another thread
    // has to release it. The opening counts as begun once a second descriptor for the file
    // appears. The flag is read only after join, so it needs no lock of its own.
    std::thread releaser([&] {
        released = test::waitFor([&] { return openedBy(file) > 1; });
        holder->exec("COMMIT");
        // In exclusive locking mode a commit keeps the file lock; closing the connection gives it
        // up.
        holder.reset();
    });
    log::MemorySink sink;
    SongHistoryContainer::Options options;
    options.busyTimeoutMs = 120'000;  // the wait is bounded by the lock, not by the machine's speed
    auto container = makeSongHistoryContainer(dir, options);
    releaser.join();
    EXPECT_TRUE(released) << "the store was never opened while locked";
    EXPECT_FALSE(container->isInMemory()) << (sink.messages().empty() ? "" : sink.messages().front());
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(container->mainContext().newest(5)->size(), 0u) << "the other connection's write is not seen";
}

}  // namespace
}  // namespace tavelo
