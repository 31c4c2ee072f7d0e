/*
 * Checks the SQLite wrapper and the migrator against real databases. Tests open a connection,
 * prepare statements from it, then bind, step and read columns, so a failure may surface a call
 * later than its cause. Most use a private in-memory database; the migration and read-only tests
 * need a file, which they get from scratchFile. countRows reads results back through the same
 * wrapper.
 */
#include "Platform/store/Database.h"
#include "Platform/store/Migrator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace tavelo::store;

namespace {

// Only builds a path and leaves the file system alone. The migration test needs that name unused
// at its start, since it expects version 0 and an empty schema after its failed run.
std::filesystem::path scratchFile(const char* name) {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / name;
}

int countRows(Database& db, const char* table) {
    // SQLite cannot bind a table name as a parameter, so it is joined into the text; pass fixed
    // names only.
    Statement statement = db.prepare(std::string("SELECT count(*) FROM ") + table);
    // -1 means no row came back, which keeps a failed query apart from an empty table's 0.
    return statement.next() ? statement.int32(0) : -1;
}

}  // namespace

TEST(Store, BoundValuesRoundTripWithTheirTypes) {
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db);
    // The column has no declared type, so SQLite applies no conversion and keeps what was bound.
    ASSERT_TRUE(db->exec("CREATE TABLE t(v)"));
    const std::vector<SqlValue> values = {std::monostate{}, std::int64_t{1} << 40, 2.5,
                                          std::string("x'); DROP TABLE t; --"), std::string("Ł\0ódź", 7),
                                          Blob{}, Blob{0, 255, 7}};
    Statement insert = db->prepare("INSERT INTO t(v) VALUES (?)");
    for (const auto& value : values) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        insert.reset();
        insert.bind(1, value);
        ASSERT_TRUE(insert.run());
    }
    Statement select = db->prepare("SELECT v FROM t ORDER BY rowid");
    for (const auto& value : values) {
        ASSERT_TRUE(select.next());
        // Compares the variant's alternative as well as its content, so an empty blob read back as
        // null would fail.
        EXPECT_EQ(select.value(0), value);
    }
    EXPECT_FALSE(select.next());
    EXPECT_EQ(countRows(*db, "t"), 7);
}

TEST(Store, ABadBindOrStatementIsAnErrorNotACrash) {
    auto db = Database::open(":memory:");
    std::string error;
    Statement broken = db->prepare("SELEC nonsense", &error);
    EXPECT_FALSE(broken.valid());
    EXPECT_NE(error.find("syntax"), std::string::npos);
    EXPECT_EQ(broken.step(), Statement::Step::error);

    Statement statement = db->prepare("SELECT ?");
    // There is one parameter, so index 5 is out of range; the error is expected from the next
    // step.
    statement.bind(5, 1);
    EXPECT_EQ(statement.step(), Statement::Step::error);
    // Clears the failed bind, so the same statement can be used again.
    statement.reset();
    statement.bind(1, 3);
    ASSERT_TRUE(statement.next());
    EXPECT_EQ(statement.int32(0), 3);
}

TEST(Store, TransactionRollsBackUnlessCommitted) {
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db->exec("CREATE TABLE t(v)"));
    {
        Transaction transaction(*db);
        ASSERT_TRUE(transaction.active());
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
    }
    // The insert succeeded, but the scope ended without a commit and its row is gone.
    EXPECT_EQ(countRows(*db, "t"), 0);
    {
        Transaction transaction(*db);
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
        ASSERT_TRUE(transaction.commit());
    }
    EXPECT_EQ(countRows(*db, "t"), 1);
}

TEST(Store, MigrationRunsEveryStepOrNone) {
    const auto path = scratchFile("migrate.db");
    auto db = Database::open(path.string());
    ASSERT_TRUE(db);
    std::vector<Migration> steps = {
        {0, [](Database& d, std::string* e) { return d.exec("CREATE TABLE a(x)", e); }},
        {1, [](Database& d, std::string* e) { return d.exec("ALTER TABLE a ADD COLUMN y DEFAULT 0", e); }},
        {2, [](Database& d, std::string* e) { return d.exec("CREATE TABLE a(z)", e); }},  // fails: exists
    };
    std::string error;
    // Going from 0 to 3 takes all three steps; the last fails, and the two that worked must be
    // undone with it.
    EXPECT_FALSE(migrate(*db, 3, steps, &error));
    EXPECT_NE(error.find("version 2"), std::string::npos);
    EXPECT_EQ(db->userVersion(), 0);
    EXPECT_EQ(countRows(*db, "sqlite_schema"), 0);

    // With target 2 the failing step, keyed 2, is not reached: steps 0 and 1 take the version from
    // 0 to 2.
    ASSERT_TRUE(migrate(*db, 2, steps, &error)) << error;
    EXPECT_EQ(db->userVersion(), 2);
    ASSERT_TRUE(db->exec("INSERT INTO a(x) VALUES (1)"));
    Statement y = db->prepare("SELECT y FROM a");
    ASSERT_TRUE(y.next());
    EXPECT_EQ(y.int32(0), 0);

    // Up to date: nothing runs; newer than we know: refused.
    EXPECT_TRUE(migrate(*db, 2, steps));
    ASSERT_TRUE(db->setUserVersion(9));
    EXPECT_FALSE(migrate(*db, 2, steps, &error));
    EXPECT_NE(error.find("newer"), std::string::npos);
}

TEST(Store, DefensiveConnectionsCannotRewriteTheSchema) {
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db->exec("CREATE TABLE t(v)"));
    EXPECT_TRUE(db->exec("PRAGMA writable_schema = ON"));
    EXPECT_FALSE(db->exec("UPDATE sqlite_schema SET sql = 'CREATE TABLE t(w)'"));
}

TEST(Store, ReadOnlyConnectionsWriteNothing) {
    const auto path = scratchFile("readonly.db");
    {
        // A read-only open cannot create the file, so a writable connection makes it and closes
        // first.
        auto db = Database::open(path.string());
        ASSERT_TRUE(db->exec("CREATE TABLE t(v)"));
    }
    OpenOptions options;
    options.readOnly = true;
    auto db = Database::open(path.string(), options);
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->exec("INSERT INTO t VALUES (1)"));
    EXPECT_FALSE(Database::open(scratchFile("absent.db").string(), options));
    EXPECT_FALSE(std::filesystem::exists(scratchFile("absent.db")));
}

TEST(Store, ScalarFunctionsSeeAndReturnValues) {
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db->createFunction("twice", 1, true, [](const std::vector<SqlValue>& args) -> SqlValue {
        // A null argument arrives as monostate, fails this test and goes back as null.
        if (const auto* text = std::get_if<std::string>(&args[0])) return *text + *text;
        return std::monostate{};
    }));
    Statement statement = db->prepare("SELECT twice(?), twice(NULL)");
    statement.bind(1, "ab");
    ASSERT_TRUE(statement.next());
    EXPECT_EQ(statement.text(0), "abab");
    EXPECT_TRUE(statement.isNull(1));
}
