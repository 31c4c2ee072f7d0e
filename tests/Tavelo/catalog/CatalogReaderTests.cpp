#include "Tavelo/catalog/CatalogFile.h"
#include "Tavelo/catalog/CatalogReader.h"
#include "Tavelo/catalog/CatalogText.h"

#include "tests/support/CatalogFixture.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/log/Logger.h"
#include "Platform/store/Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace tavelo::catalog {
namespace {

namespace fs = std::filesystem;
using test::CatalogFixture;

class CatalogReaderTest : public ::testing::Test {
protected:
    fs::path path = fs::temp_directory_path() / "catalog.db";
    std::optional<std::string> timestamp = "t1";

    void TearDown() override { fs::remove(path); }

    std::unique_ptr<CatalogReader> reader() {
        return CatalogFixture::openReader(path, [this] { return timestamp; });
    }
    static std::vector<std::string> names(const std::vector<Station>& stations) {
        std::vector<std::string> out;
        for (const auto& s : stations) out.push_back(s.name);
        return out;
    }
};

TEST(CatalogText, FtsQueryFoldsSplitsAndQuotesEveryPiece) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Æther", "\"aether\"*"},
        {"straße", "\"strasse\"*"},
        {"Łódź Jazz", "\"lódź\"* \"jazz\"*"},
        {"80's", "\"80\"* \"s\"*"},
        {"  .,;!? ", ""},
        {"\"jazz\" OR rock*", "\"jazz\"* \"or\"* \"rock\"*"},
        {"NEAR(a b)", "\"near\"* \"a\"* \"b\"*"},
        {"Радио Маяк", "\"радио\"* \"маяк\"*"},
        {"東京FM", "\"東京fm\"*"},
        {"ÞING Øst", "\"thing\"* \"ost\"*"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ftsQuery(input), expected) << input;
}

TEST(CatalogText, NonUuidKeysGetOneStableIdentifier) {
    EXPECT_EQ(stationIdentifier("station-7"), stationIdentifier("station-7"));
    EXPECT_NE(stationIdentifier("station-7"), stationIdentifier("station-8"));
    const std::string uuid = CatalogFixture::uuidText(5);
    EXPECT_EQ(lowercaseUuidText(stationIdentifier(uuid)), uuid);
}

TEST_F(CatalogReaderTest, SearchWorksWithNoAndWithEachOptionalTable) {
    const auto stations = CatalogFixture::generate({.stations = 300, .seed = 3});
    std::vector<std::pair<std::string, CatalogWriteOptions>> layouts{{"all", {}}};
    layouts.push_back({"none", {false, false, false, false, false, ""}});
    layouts.push_back({"groups", {true, false, false, false, false, ""}});
    layouts.push_back({"station tags", {false, true, false, false, false, ""}});
    layouts.push_back({"catalog tags", {false, false, true, false, false, ""}});
    layouts.push_back({"quality", {false, false, false, true, false, ""}});
    layouts.push_back({"streams", {false, false, false, false, true, ""}});
    std::vector<std::string> reference;
    for (const auto& [label, tables] : layouts) {
        CatalogFixture::write(path, stations, tables);
        auto r = reader();
        const auto found = r->search("radio", "DE", std::nullopt, 1000, 0);
        EXPECT_FALSE(found.empty()) << label;
        EXPECT_FALSE(r->availableCountryCodes().empty()) << label;
        EXPECT_GT(r->totalStationCount(), 0) << label;
        EXPECT_FALSE(r->availableTags(std::nullopt, 40).empty()) << label;
        // Only the duplicate groups change which stations are listed.
        if (!tables.stationGroups) {
            if (reference.empty()) reference = names(found);
            EXPECT_EQ(names(found), reference) << label;
        }
    }
}

TEST_F(CatalogReaderTest, HiddenDuplicateIsFoundOnlyByIdentifier) {
    auto canonical = CatalogFixture::station(1, "Welle Nord");
    auto duplicate = CatalogFixture::station(2, "Welle Nord");
    auto twice = CatalogFixture::station(3, "Welle Nord Zwei");
    canonical.groupRows = {1};
    duplicate.groupRows = {0};
    twice.groupRows = {1, 0};
    CatalogFixture::write(path, {canonical, duplicate, twice});
    auto r = reader();
    const auto found = r->search("welle", std::nullopt, std::nullopt, 50, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(lowercaseUuidText(found[0].id), canonical.stationuuid);
    EXPECT_EQ(r->totalStationCount(), 1);
    auto hidden = r->station(*Uuid::parse(duplicate.stationuuid));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->name, "Welle Nord");
    EXPECT_EQ(hidden->fromCatalog, true);
}

TEST_F(CatalogReaderTest, StreamUrlFollowsTheUsableTableRules) {
    auto withStreams = CatalogFixture::station(1, "Alpha");
    withStreams.streams = {{.streamURL = "http://s/rank0", .streamRank = 0, .isPrimary = false, .playable = 1},
                           {.streamURL = "http://s/primary", .streamRank = 5, .isPrimary = true, .playable = 1,
                            .playableStreamURL = "http://s/primary-resolved"}};
    withStreams.qualityPlayable = std::optional<std::int64_t>(0);
    auto unplayable = CatalogFixture::station(2, "Bravo");
    unplayable.streams = {{.streamURL = "http://s/b0", .streamRank = 0, .playable = 0},
                          {.streamURL = "http://s/b1", .streamRank = 1, .playable = 2}};
    auto qualityNull = CatalogFixture::station(3, "Charlie");
    qualityNull.qualityPlayable = std::optional<std::int64_t>();
    auto qualityPlayable = CatalogFixture::station(4, "Delta");
    qualityPlayable.qualityPlayable = std::optional<std::int64_t>(1);
    qualityPlayable.qualityStreamURL = "http://q/delta";
    auto qualityZero = CatalogFixture::station(5, "Echo");
    qualityZero.qualityPlayable = std::optional<std::int64_t>(0);
    const std::vector stations{withStreams, unplayable, qualityNull, qualityPlayable, qualityZero};

    struct Case {
        std::string label;
        CatalogWriteOptions tables;
        std::vector<std::string> expected;  // stream URL of Alpha..Echo
    };
    const std::vector<Case> cases{
        // A station without stream rows has no stream to list while the table is usable.
        {"streams usable", {}, {"http://s/primary-resolved", "", "", "", ""}},
        {"streams lack authority_rank", {.omitStreamColumn = "authority_rank"},
         {"", "http://stream.example/2", "http://stream.example/3", "http://q/delta", ""}},
        {"no streams, no quality", {.stationQuality = false, .stationStreams = false},
         {"http://stream.example/1", "http://stream.example/2", "http://stream.example/3", "http://stream.example/4",
          "http://stream.example/5"}},
    };
    for (const auto& c : cases) {
        CatalogFixture::write(path, stations, c.tables);
        auto r = reader();
        for (std::size_t i = 0; i < stations.size(); ++i) {
            const auto found = r->search(stations[i].name, std::nullopt, std::nullopt, 5, 0);
            ASSERT_EQ(found.size(), 1u) << c.label << " " << stations[i].name;
            EXPECT_EQ(found[0].streamURL, c.expected[i]) << c.label << " " << stations[i].name;
        }
    }
    // With usable streams the rows are applied too: all unplayable still lists both streams.
    CatalogFixture::write(path, stations);
    auto r = reader();
    const auto bravo = r->search("bravo", std::nullopt, std::nullopt, 5, 0);
    ASSERT_EQ(bravo.size(), 1u);
    ASSERT_TRUE(bravo[0].catalogStreams);
    EXPECT_EQ(bravo[0].catalogStreams->size(), 2u);
    EXPECT_EQ(bravo[0].effectiveStreamURL(), "");
}

TEST_F(CatalogReaderTest, StreamRowsAndTheLegacyStream) {
    auto blank = CatalogFixture::station(1, "Blank Streams");
    blank.streams = {{.streamURL = "  ", .streamRank = 0, .playable = 1}, {.streamURL = "", .streamRank = 1}};
    auto full = CatalogFixture::station(2, "Full");
    full.streams = {{.streamURL = " http://s/x ", .streamRank = 3, .isPrimary = true, .source = " dir ",
                     .codec = "", .bitrate = 0, .playable = 3, .qualityScore = 0.0, .responseMS = 12,
                     .codecConfidence = 0.5, .bitrateConfidence = -1.0, .checkedAt = "yesterday",
                     .authorityRank = 0}};
    CatalogFixture::write(path, {blank, full});
    auto r = reader();
    const auto legacy = r->catalogStreams(*Uuid::parse(blank.stationuuid));
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].streamURL, "http://stream.example/1");
    EXPECT_EQ(legacy[0].source, "catalog");
    EXPECT_TRUE(legacy[0].isPrimary);
    EXPECT_EQ(legacy[0].streamRank, 0);
    EXPECT_EQ(legacy[0].codec, "MP3");
    EXPECT_EQ(legacy[0].bitrate, 128);

    const auto rows = r->catalogStreams(*Uuid::parse(full.stationuuid));
    ASSERT_EQ(rows.size(), 1u);
    CatalogStationStream expected;
    expected.streamURL = "http://s/x";
    expected.streamRank = 3;
    expected.isPrimary = true;
    expected.source = "dir";
    expected.playable = false;
    expected.responseMS = 12;
    expected.codecConfidence = 0.5;
    expected.checkedAt = "yesterday";
    EXPECT_EQ(rows[0], expected);
    EXPECT_TRUE(r->catalogStreams(Uuid::random()).empty());
}

TEST_F(CatalogReaderTest, CountryCodesKeepOnlyTwoAsciiLetters) {
    std::vector<CatalogSourceStation> stations;
    int i = 0;
    for (const char* code : {" de ", "D1", "DEU", "É", "d", "fr", "", "Ü1", "PL"}) {
        ++i;
        stations.push_back(CatalogFixture::station(i, "Station " + std::to_string(i), code));
    }
    CatalogFixture::write(path, stations);
    EXPECT_EQ(reader()->availableCountryCodes(), (std::set<std::string>{"DE", "FR", "PL"}));
}

TEST_F(CatalogReaderTest, SearchRulesForEmptyTextCountryTagAndPaging) {
    auto a = CatalogFixture::station(1, "Zeta Jazz", "DE", {"jazz"});
    auto b = CatalogFixture::station(2, "alpha jazz", "DE", {"smooth"});
    auto c = CatalogFixture::station(3, "Beta Jazz", "FR", {"jazz"});
    auto d = CatalogFixture::station(4, "Omega", "DE", {"jazz"});
    d.curated = true;
    const std::vector stations{a, b, c, d};
    CatalogFixture::write(path, stations);
    auto r = reader();
    EXPECT_TRUE(r->search("   ", std::nullopt, std::nullopt, 50, 0).empty());
    EXPECT_TRUE(r->search("?!", "DE", "jazz", 50, 0).empty());
    EXPECT_EQ(names(r->search("", " de ", std::nullopt, 50, 0)),
              (std::vector<std::string>{"Omega", "alpha jazz", "Zeta Jazz"}));
    // Tags are indexed with the name; curated first, then the folded name without case.
    EXPECT_EQ(names(r->search("jazz", std::nullopt, std::nullopt, 50, 0)),
              (std::vector<std::string>{"Omega", "alpha jazz", "Beta Jazz", "Zeta Jazz"}));
    EXPECT_EQ(names(r->search("jazz", std::nullopt, std::nullopt, 1, 2)), (std::vector<std::string>{"Beta Jazz"}));
    EXPECT_TRUE(r->search("jazz", std::nullopt, std::nullopt, 0, 0).empty());
    EXPECT_EQ(names(r->search("", "DE", " jazz ", 50, 0)), (std::vector<std::string>{"Omega", "Zeta Jazz"}));

    // Without the station-tag table the tag joins the text.
    CatalogFixture::write(path, stations, {.stationTags = false});
    auto plain = reader();
    EXPECT_EQ(names(plain->search("jazz", std::nullopt, "smooth", 50, 0)), (std::vector<std::string>{"alpha jazz"}));
}

TEST_F(CatalogReaderTest, HostileTextStaysLiteral) {
    auto quote = CatalogFixture::station(1, "Rock \"N\" Roll's * NEAR( OR", "DE", {"\"jazz", "a OR b"});
    CatalogFixture::write(path, {quote, CatalogFixture::station(2, "Other")});
    auto r = reader();
    for (const std::string text : {"'", "\"", "*", "NEAR(", "OR", "\" OR \"", "rock\" OR \"other"}) {
        const auto found = r->search(text, std::nullopt, std::nullopt, 50, 0);
        EXPECT_LE(found.size(), 1u) << text;
        for (const auto& s : found) EXPECT_EQ(s.name, quote.name) << text;
    }
    for (const std::string country : {"'", "DE' OR 1=1 --", "*"})
        EXPECT_TRUE(r->search("", country, std::nullopt, 50, 0).empty()) << country;
    for (const std::string tag : {"' OR 1=1 --", "*", "NEAR("})
        EXPECT_TRUE(r->search("", std::nullopt, tag, 50, 0).empty()) << tag;
    EXPECT_EQ(r->search("", std::nullopt, "a or b", 50, 0).size(), 1u);
}

TEST_F(CatalogReaderTest, NonUuidRowsKeepTheirIdentityAcrossReads) {
    auto odd = CatalogFixture::station(1, "Odd Key");
    odd.stationuuid = "not-a-uuid";
    odd.streams = {{.streamURL = "http://s/odd", .playable = 1}};
    CatalogFixture::write(path, {odd});
    auto r = reader();
    const auto first = r->search("odd", std::nullopt, std::nullopt, 5, 0);
    const auto second = r->search("odd", std::nullopt, std::nullopt, 5, 0);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].id, second[0].id);
    EXPECT_EQ(first[0].streamURL, "http://s/odd");
}

TEST_F(CatalogReaderTest, BadFilesAreDeletedUnreadableOnesKept) {
    log::MemorySink sink;
    std::mt19937 random(5);
    std::string bytes(8192, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    ASSERT_TRUE(foundation::writeFileAtomically(path, bytes));
    EXPECT_TRUE(reader()->search("x", std::nullopt, std::nullopt, 5, 0).empty());
    EXPECT_FALSE(fs::exists(path));
    const auto lines = sink.messages("CatalogSearch");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "catalog table missing - file is not a valid catalog DB"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Catalog open failed - file may be corrupt; removing and waiting for scheduled re-fetch"),
              lines.end());

    // A file that cannot be opened (here a folder in its place) may be fine later: kept.
    fs::create_directories(path);
    EXPECT_EQ(reader()->totalStationCount(), 0);
    EXPECT_TRUE(fs::exists(path));
    fs::remove(path);

    // A "catalog" that calls a function the file must not reach is no catalog.
    {
        auto db = store::Database::open(path.string());
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("CREATE TABLE marker (x); CREATE VIEW catalog AS SELECT fts3_tokenizer('simple') AS x;"));
    }
    EXPECT_EQ(reader()->totalStationCount(), 0);
    EXPECT_FALSE(fs::exists(path));
}

// Catalog files edited after they were written: each a good catalog plus `sql`,
// run with the schema writable.
std::string editedCatalog(const fs::path& path, const std::string& sql) {
    CatalogFixture::write(path, {CatalogFixture::station(1, "Alpha")});
    store::OpenOptions options;
    options.defensive = false;
    auto db = store::Database::open(path.string(), options);
    std::string error;
    if (!db || !db->exec("PRAGMA writable_schema = ON; " + sql + "; PRAGMA writable_schema = OFF;", &error))
        return error.empty() ? "cannot open" : error;
    return {};
}

TEST_F(CatalogReaderTest, DownloadedFilesHoldingWhatTheCatalogNeverHoldsAreRefused) {
    const std::string tagsTable = "CREATE TABLE catalog_tags (tag TEXT NOT NULL, display_name TEXT, category TEXT, "
                                  "station_count INTEGER NOT NULL, sort_rank INTEGER NOT NULL";
    struct Case {
        std::string label;
        std::string sql;  // empty: the catalog as written
        std::string why;  // empty: accepted
    };
    const std::vector<Case> cases{
        {"as written", "", ""},
        {"generated column calling fts3_tokenizer",
         "UPDATE sqlite_master SET sql = '" + tagsTable +
             ", x GENERATED ALWAYS AS (fts3_tokenizer(''simple'')))' WHERE name = 'catalog_tags'",
         "not a catalog: "},  // SQLite itself refuses this schema
        {"stored generated column",
         "UPDATE sqlite_master SET sql = '" + tagsTable + ", y AS (abs(1)) STORED)' WHERE name = 'catalog_tags'",
         "not a catalog: generated column in catalog_tags"},
        {"view", "CREATE VIEW extra AS SELECT 1", "not a catalog: unexpected view extra"},
        {"trigger", "CREATE TRIGGER t AFTER INSERT ON catalog_tags BEGIN SELECT 1; END",
         "not a catalog: unexpected trigger t"},
        {"foreign table", "CREATE TABLE extra (x)", "not a catalog: unexpected table extra"},
        {"side table as virtual table", "DROP TABLE catalog_tags; CREATE VIRTUAL TABLE catalog_tags USING fts4(x)",
         "not a catalog: unexpected table kind of catalog_tags"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(editedCatalog(path, c.sql.empty() ? "SELECT 1" : c.sql), "") << c.label;
        const std::string why = catalogFileProblem(path).value_or("");
        EXPECT_EQ(why.empty(), c.why.empty()) << c.label << ": " << why;
        EXPECT_TRUE(why.starts_with(c.why)) << c.label << ": " << why;
    }
    // Not SQLite at all, and a damaged page.
    ASSERT_TRUE(foundation::writeFileAtomically(path, std::string(8192, 'x')));
    std::string why = catalogFileProblem(path).value_or("");
    EXPECT_TRUE(why.starts_with("not a catalog: ")) << why;
    CatalogFixture::write(path, CatalogFixture::generate({.stations = 400, .seed = 2}));
    std::string bytes = foundation::readFileLimited(path, 1u << 26).bytes;
    ASSERT_GT(bytes.size(), 3 * 4096u);
    // Every page header but the first: SQLite's check finds what the open does not.
    for (std::size_t page = 4096; page < bytes.size(); page += 4096) bytes[page] = static_cast<char>(0x77);
    ASSERT_TRUE(foundation::writeFileAtomically(path, bytes));
    EXPECT_TRUE(catalogFileProblem(path).has_value());
}

// A page the search reads is damaged: an error, logged, never a short or empty result.
TEST_F(CatalogReaderTest, ADamagedPageFailsTheSearchInsteadOfEndingIt) {
    std::vector<catalog::CatalogSourceStation> stations;
    for (int i = 1; i <= 1500; ++i) stations.push_back(CatalogFixture::station(i, "Welle " + std::to_string(i)));
    CatalogFixture::write(path, stations);
    ASSERT_TRUE(CatalogFixture::damageLeafPage(path, "catalog_content"));
    log::MemorySink sink;
    auto r = reader();
    try {
        const auto found = r->search("welle", std::nullopt, std::nullopt, 50, 0);
        ADD_FAILURE() << "the search ended as if the rows had: " << found.size() << " rows";
    } catch (const CatalogReadError& error) {
        EXPECT_STREQ(error.what(), "The station catalog could not be read.");
    }
    const auto lines = sink.messages("CatalogSearch");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Catalog search failed reading the catalog: ") && line.find("malformed") != std::string::npos;
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(fs::exists(path));  // a read error is no reason to throw the file away
}

TEST_F(CatalogReaderTest, OnlyWebAddressesLeaveTheCatalog) {
    auto script = CatalogFixture::station(1, "Script Stream");
    script.streamURL = "javascript:alert(1)";
    auto noHost = CatalogFixture::station(2, "No Host");
    noHost.streamURL = "http://";
    auto fileLogo = CatalogFixture::station(3, "File Logo");
    fileLogo.logo = "file:///etc/passwd";
    auto rows = CatalogFixture::station(4, "Stream Rows");
    rows.streams = {
        {.streamURL = "javascript:alert(2)", .streamRank = 0, .isPrimary = true, .playable = 1},
        {.streamURL = "http://ok.example/a", .streamRank = 1, .redirectedFrom = "file:///etc/shadow", .playable = 1,
         .playableStreamURL = "data:text/html,x"},
    };
    auto onlyBadRows = CatalogFixture::station(5, "Only Bad Rows");
    onlyBadRows.streamURL = "http:// javascript:alert(3)";
    onlyBadRows.streams = {{.streamURL = "file:///dev/zero", .streamRank = 0, .isPrimary = true, .playable = 1}};
    CatalogFixture::write(path, {script, noHost, fileLogo, rows, onlyBadRows});
    auto r = reader();

    for (const auto* hidden : {&script, &noHost, &onlyBadRows}) {
        const Uuid id = *Uuid::parse(hidden->stationuuid);
        EXPECT_FALSE(r->station(id)) << hidden->name;
        EXPECT_TRUE(r->search(hidden->name, std::nullopt, std::nullopt, 5, 0).empty()) << hidden->name;
    }
    EXPECT_TRUE(r->catalogStreams(*Uuid::parse(script.stationuuid)).empty());
    EXPECT_TRUE(r->catalogStreams(*Uuid::parse(onlyBadRows.stationuuid)).empty());

    const auto logo = r->station(*Uuid::parse(fileLogo.stationuuid));
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->favicon, std::nullopt);

    const auto streams = r->catalogStreams(*Uuid::parse(rows.stationuuid));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].streamURL, "http://ok.example/a");
    EXPECT_EQ(streams[0].redirectedFrom, std::nullopt);
    EXPECT_EQ(streams[0].playableStreamURL, std::nullopt);
    const auto listed = r->station(*Uuid::parse(rows.stationuuid));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->effectiveStreamURL(), "http://ok.example/a");
    ASSERT_TRUE(listed->catalogStreams);
    for (const auto& s : *listed->catalogStreams) EXPECT_TRUE(s.effectiveURL().starts_with("http://ok.")) << s.effectiveURL();
}

TEST_F(CatalogReaderTest, AnEmptyCatalogIsValid) {
    CatalogFixture::write(path, {});
    auto r = reader();
    EXPECT_EQ(r->totalStationCount(), 0);
    EXPECT_TRUE(r->availableCountryCodes().empty());
    EXPECT_TRUE(r->availableTags(std::nullopt, 40).empty());
    EXPECT_TRUE(r->isOpen());
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(CatalogReaderTest, ANewerRecordedCatalogReopensAtOnce) {
    CatalogFixture::write(path, {CatalogFixture::station(1, "Old")});
    auto r = reader();
    EXPECT_EQ(r->totalStationCount(), 1);
    const fs::path next = path.string() + ".next";
    CatalogFixture::write(next, {CatalogFixture::station(1, "New"), CatalogFixture::station(2, "Newer")});
    fs::rename(next, path);
    EXPECT_EQ(names(r->search("old", std::nullopt, std::nullopt, 5, 0)), (std::vector<std::string>{"Old"}));
    timestamp = "t2";
    EXPECT_EQ(names(r->search("new", std::nullopt, std::nullopt, 5, 0)), (std::vector<std::string>{"New", "Newer"}));
    EXPECT_EQ(r->totalStationCount(), 2);
}

}  // namespace
}  // namespace tavelo::catalog

namespace tavelo::catalog {
namespace {

// Rows stored in result order page without sorting; the answers must be those of
// the sorting statement over the same stations stored in another order.
TEST(CatalogReaderOrder, PagesInRowOrderMatchTheSortingStatement) {
    const auto stations = test::CatalogFixture::generate({.stations = 3000, .seed = 11, .hostile = true});
    auto shuffled = stations;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    const fs::path sortedPath = fs::temp_directory_path() / "sorted.db";
    const fs::path shuffledPath = fs::temp_directory_path() / "shuffled.db";
    test::CatalogFixture::write(sortedPath, stations);
    test::CatalogFixture::write(shuffledPath, shuffled, {.resultOrder = false});
    auto sorted = test::CatalogFixture::openReader(sortedPath);
    auto sorting = test::CatalogFixture::openReader(shuffledPath);
    std::size_t compared = 0;
    for (const std::string query : {"r", "ra", "radio", "w", "я", "р", "음", "ł", "ж", "a", "80", ""}) {
        for (const std::optional<std::string>& country : {std::optional<std::string>(), std::optional<std::string>("DE")}) {
            for (const std::optional<std::string>& tag : {std::optional<std::string>(), std::optional<std::string>("jazz")}) {
                for (int offset : {0, 50}) {
                    const auto a = sorted->search(query, country, tag, 50, offset);
                    const auto b = sorting->search(query, country, tag, 50, offset);
                    std::vector<std::string> namesA, namesB;
                    for (const auto& s : a) namesA.push_back(s.name);
                    for (const auto& s : b) namesB.push_back(s.name);
                    EXPECT_EQ(namesA, namesB) << query << " " << country.value_or("-") << " " << tag.value_or("-");
                    compared += a.size();
                }
            }
        }
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_TRUE(sorted->pagesInRowOrder());
    EXPECT_FALSE(sorting->pagesInRowOrder());
    fs::remove(sortedPath);
    fs::remove(shuffledPath);
}

// The country filter goes through an index of the connection; its answers must be
// those of the plain statement that reads each row's country, with and without a
// country, for text, no text, a tag and pages, in stored and in sorting files.
TEST(CatalogReaderCountry, CountryFilterAnswersAsThePlainScan) {
    const auto stations = test::CatalogFixture::generate({.stations = 3000, .seed = 12, .hostile = true});
    auto shuffled = stations;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    const fs::path sortedPath = fs::temp_directory_path() / "country-sorted.db";
    const fs::path shuffledPath = fs::temp_directory_path() / "country-shuffled.db";
    test::CatalogFixture::write(sortedPath, stations);
    test::CatalogFixture::write(shuffledPath, shuffled, {.resultOrder = false});
    using Country = std::optional<std::string>;
    std::size_t compared = 0;
    for (const fs::path& path : {sortedPath, shuffledPath}) {
        auto reader = test::CatalogFixture::openReader(path);
        auto plain = store::Database::open(path.string(), catalogOpenOptions());
        ASSERT_TRUE(plain);
        for (const std::string query : {"", "r", "a", "я", "음", "ł", "ra", "radio", "80", "w"}) {
            for (const Country& country : {Country(), Country("DE"), Country(" jp "), Country("KR"), Country("ZZ")}) {
                for (const Country& tag : {Country(), Country("jazz")}) {
                    if (query.empty() && !country && !tag) continue;  // answers empty by rule
                    // MATCH cannot sit under OR: the statement holds only the conditions in use.
                    auto scan = plain->prepare(
                        std::string("SELECT c.stationuuid FROM catalog c\n") +
                        (tag ? "JOIN catalog_station_tags t ON t.stationuuid = c.stationuuid AND t.tag = ?3\n" : "") +
                        "WHERE (?1 IS NULL OR c.country_code = ?1)\n" + (query.empty() ? "" : "AND c.catalog MATCH ?2\n") +
                        "AND NOT EXISTS (SELECT 1 FROM catalog_station_groups g WHERE g.stationuuid = c.stationuuid\n"
                        "                AND g.is_canonical = 0)\n"
                        "ORDER BY CAST(c.curated AS INTEGER) DESC, c.name_fold COLLATE NOCASE, c.name COLLATE NOCASE,\n"
                        "         c.rowid\n"
                        "LIMIT ?4 OFFSET ?5");
                    ASSERT_TRUE(scan.valid()) << plain->errorMessage();
                    for (const auto& [limit, offset] : {std::pair{50, 0}, std::pair{50, 50}, std::pair{5000, 0}}) {
                        scan.reset();
                        if (const auto code = normalizedCountryCode(country)) scan.bind(1, *code);
                        else scan.bind(1, nullptr);
                        if (!query.empty()) scan.bind(2, ftsQuery(query));
                        if (tag) scan.bind(3, *tag);
                        scan.bind(4, limit).bind(5, offset);
                        std::vector<std::string> expected;
                        while (scan.next()) expected.push_back(stationIdentifier(scan.text(0)).uuidString());
                        std::vector<std::string> found;
                        for (const auto& s : reader->search(query, country, tag, limit, offset))
                            found.push_back(s.id.uuidString());
                        EXPECT_EQ(found, expected) << path.filename() << " '" << query << "' "
                                                   << country.value_or("-") << " " << tag.value_or("-") << " "
                                                   << offset;
                        compared += found.size();
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000u);
    fs::remove(sortedPath);
    fs::remove(shuffledPath);
}

}  // namespace
}  // namespace tavelo::catalog
