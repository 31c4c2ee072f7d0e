/*
 * Checks the path from a station directory in JSON to a published catalog folder: first the import
 * on its own, then the build command, called both inside the test process and as the built
 * program. A build turns one JSON file into an output folder holding catalog.db, a compressed
 * archive of it, and release.json, which names the archive and gives its digest and size. The
 * tests read those files back and search the database through a catalog reader. Tests that build
 * use separate folders under the system's temporary directory.
 */
#include "Tavelo/catalog/tools/CatalogImport.h"

#include "tests/support/CatalogFixture.h"
#include "tests/support/ChildProcess.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/store/Database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include <unistd.h>

namespace tavelo::catalog {
namespace {

namespace fs = std::filesystem;

// The limit is 1 << 26 bytes, or 64 MiB. Just the bytes are passed on, so the returned text does
// not tell a failed read from an empty file.
std::string read(const fs::path& path) { return foundation::readFileLimited(path, 1u << 26).bytes; }

// Ten elements go in and three stations come out. The empty name, the address without a scheme,
// the second "b", the row without an id and the three values that are not objects make up the
// seven skipped.
TEST(CatalogImport, SkipsAndCountsRowsThatAreNoStations) {
    const std::string json = R"([
        {"stationuuid":"9617A958-0601-11E8-AE97-52543BE04C81","name":" Łódź Jazz ","url_resolved":"http://a.example/s",
         "countrycode":"pl","tags":"jazz, smooth jazz,","language":"polish,english","codec":"MP3","bitrate":128},
        {"stationuuid":"b","name":"Fallback URL","url_resolved":"","url":"https://b.example/"},
        {"stationuuid":"c","name":"","url":"http://c.example/"},
        {"stationuuid":"d","name":"No scheme","url":"c.example"},
        {"stationuuid":"b","name":"Repeated id","url":"http://dup.example/"},
        {"name":"No id","url":"http://e.example/"},
        {"stationuuid":"f","name":"Bad code","url":"http://f.example/","countrycode":"DEU","bitrate":"x"},
        7, null, "text"
    ])";
    auto imported = importStationDirectory(json);
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->stations.size(), 3u);
    EXPECT_EQ(imported->skipped, 7u);
    const auto& first = imported->stations[0];
    // Ids are lower-cased and country codes upper-cased, names lose their outer spaces, and the
    // comma that ends the tag list does not add an empty third tag.
    EXPECT_EQ(first.stationuuid, "9617a958-0601-11e8-ae97-52543be04c81");
    EXPECT_EQ(first.name, "Łódź Jazz");
    EXPECT_EQ(first.countryCode, "PL");
    EXPECT_EQ(first.tags, (std::vector<std::string>{"jazz", "smooth jazz"}));
    EXPECT_EQ(first.languages, (std::vector<std::string>{"polish", "english"}));
    EXPECT_EQ(first.bitrate, 128);
    // An empty url_resolved counts as absent, so url takes its place. Of the two rows with id "b"
    // the earlier one is kept.
    EXPECT_EQ(imported->stations[1].streamURL, "https://b.example/");
    // An optional field that cannot be used costs the field, not the row: the three-letter country
    // code becomes empty and the text bitrate becomes no value.
    EXPECT_EQ(imported->stations[2].countryCode, "");
    EXPECT_FALSE(imported->stations[2].bitrate);
}

TEST(CatalogTool, BuildsAPublishableCatalogAndWritesNothingForABadFile) {
    const fs::path dir = fs::temp_directory_path() / "catalog-tool";
    fs::create_directories(dir);
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "good.json",
                                                R"([{"stationuuid":"a","name":"A","url":"http://a.example/"}])"));
    // The first input is valid JSON but not an array, so parsing alone would let it through. The
    // others are a cut-off array, an empty file and plain text. None of them may even create the
    // output folder.
    for (const std::string bad : {"{\"a\":1}", "[", "", "not json"}) {
        ASSERT_TRUE(foundation::writeFileAtomically(dir / "bad.json", bad));
        EXPECT_NE(runCatalogTool({"build", (dir / "bad.json").string(), (dir / "bad-out").string()}), 0) << bad;
        EXPECT_FALSE(fs::exists(dir / "bad-out")) << bad;
    }
    EXPECT_NE(runCatalogTool({"build", (dir / "missing.json").string(), (dir / "bad-out").string()}), 0);
    EXPECT_NE(runCatalogTool({"publish"}), 0);

    ASSERT_EQ(runCatalogTool({"build", (dir / "good.json").string(), (dir / "out").string()}), 0);
    auto manifest = foundation::parseJson(read(dir / "out" / "release.json"));
    ASSERT_TRUE(manifest);
    // The archive's file name is not fixed, so it has to be looked up in the manifest before the
    // file can be read.
    const std::string name = (*manifest)["curatedPacked"]["name"];
    const std::string archive = read(dir / "out" / name);
    EXPECT_EQ((*manifest)["curatedPacked"]["sha256"], sha256Hex(archive));
    // The digest above comes from the curated entry and this size from the full entry, yet both
    // are compared with one file: the two entries describe the same archive.
    EXPECT_EQ((*manifest)["fullPacked"]["sizeBytes"], archive.size());
    const auto decoded = compression::lzfseDecode(
        std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()), 1u << 26);
    ASSERT_TRUE(decoded.ok());
    // Unpacking must give back catalog.db byte for byte, because a client that installs the
    // archive ends up with exactly these bytes.
    EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), read(dir / "out" / "catalog.db"));

    store::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto db = store::Database::open((dir / "out" / "catalog.db").string(), readOnly);
    ASSERT_TRUE(db);
    // COUNT(*) returns a row even for an empty table, so this shows that each table exists and can
    // be read, not that it holds anything.
    for (const char* table : {"catalog", "catalog_station_groups", "catalog_station_tags", "catalog_tags",
                              "catalog_station_quality"}) {
        auto row = db->prepare(std::string("SELECT COUNT(*) FROM ") + table);
        EXPECT_TRUE(row.valid() && row.next()) << table;
    }
    // The directory lists no stream rows: the station plays its own address.
    const auto reader = test::CatalogFixture::openReader(dir / "out" / "catalog.db");
    const auto found = reader->search("A", std::nullopt, std::nullopt, 10, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].effectiveStreamURL(), "http://a.example/");
}

// The built tool: its exit status, and what it printed when `output` is given.
int runTool(const std::vector<std::string>& args, std::string* output = nullptr) {
    // Every call uses this one log path, so the text has to be read before the next run.
    const fs::path log = fs::temp_directory_path() / "catalog-tool.out";
    std::vector<std::string> argv{TAVELO_CATALOG_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildOptions options;
    options.stdoutPath = log.string();
    // Error messages and normal output land in the same file, which lets a test match either
    // through `output`.
    options.stderrToStdout = true;
    const int status = test::runChild(argv, options);
    if (output) *output = read(log);
    return status;
}

// One row of six survives. A number such as 1e400 is beyond the range of a double (about 1.8e308),
// and the import must give up that row alone rather than the whole file. The same holds when the
// number sits deep inside a field, as in the nested tags.
TEST(CatalogTool, ARowTheReaderCannotHoldOrWithoutAWebStreamIsSkippedAlone) {
    const fs::path dir = fs::temp_directory_path() / "catalog-tool-rows";
    fs::create_directories(dir);
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "stations.json", R"json([
        {"stationuuid":"a","name":"Kept","url":"http://a.example/","favicon":"file:///etc/passwd","geo_lat":1.5},
        {"stationuuid":"b","name":"Far Away","url":"http://b.example/","geo_lat":1e400},
        {"stationuuid":"c","name":"No Host","url":"http://"},
        {"stationuuid":"d","name":"Spaced Script","url":"http:// javascript:alert(1)"},
        {"stationuuid":"e","name":"Script","url":"javascript:alert(1)"},
        {"stationuuid":"f","name":"Nested","url":"https://f.example/","tags":[[[1e999]]]}
    ])json"));
    std::string output;
    ASSERT_EQ(runTool({"build", (dir / "stations.json").string(), (dir / "out").string()}, &output), 0) << output;
    // The count covers the two rows with oversized numbers, the address without a host, the one
    // with a space after the slashes and the javascript address.
    EXPECT_TRUE(output.starts_with("1 stations, 5 rows skipped; published catalog-")) << output;
    store::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto db = store::Database::open((dir / "out" / "catalog.db").string(), readOnly);
    ASSERT_TRUE(db);
    auto row = db->prepare("SELECT name, logo FROM catalog");
    ASSERT_TRUE(row.valid() && row.next());
    EXPECT_EQ(row.text(0), "Kept");
    // The favicon is a file address, not a web one, so the logo is stored empty while its station
    // stays in the catalog.
    EXPECT_EQ(row.text(1), "");

    // Text that is not JSON still writes nothing, and says where it broke.
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "broken.json", R"([{"stationuuid":"a"}, {"name": tru}])"));
    EXPECT_EQ(runTool({"build", (dir / "broken.json").string(), (dir / "broken-out").string()}, &output), 1);
    // Rows are counted from 1 in the message: the first object is complete and the misspelt
    // literal is in the second.
    EXPECT_NE(output.find("not a JSON array of stations (row 2: "), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir / "broken-out"));
    fs::remove_all(dir);
}

TEST(CatalogTool, TheBuiltCatalogFindsAStationByItsNameTagOrLanguage) {
    // The process id keeps runs that overlap out of each other's folder, and the removal clears
    // what an earlier process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("catalog-tool-words-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "stations.json", R"json([
        {"stationuuid":"a","name":"Radio Lumen","url":"http://a.example/","tags":"jazz,smooth jazz",
         "language":"swiss german,english"},
        {"stationuuid":"b","name":"Other Wave","url":"http://b.example/","tags":"rock","language":"dutch"}
    ])json"));
    ASSERT_EQ(runTool({"build", (dir / "stations.json").string(), (dir / "out").string()}), 0);
    const auto reader = test::CatalogFixture::openReader(dir / "out" / "catalog.db");
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // The queries cover a word inside a name, a tag or a language, a phrase of two words, other
    // letter case and the start of a word ("ENGL" for english). "polka" occurs nowhere and must
    // give an empty list.
    for (const Case& c : std::vector<Case>{{"lumen", {"Radio Lumen"}},
                                           {"Smooth", {"Radio Lumen"}},
                                           {"german", {"Radio Lumen"}},
                                           {"Swiss German", {"Radio Lumen"}},
                                           {"ENGL", {"Radio Lumen"}},
                                           {"dutch", {"Other Wave"}},
                                           {"polka", {}}}) {
        std::vector<std::string> names;
        for (const auto& station : reader->search(c.query, std::nullopt, std::nullopt, 10, 0))
            names.push_back(station.name);
        // Comparing whole lists also catches a station that should not have matched.
        EXPECT_EQ(names, c.names) << c.query;
    }
    fs::remove_all(dir);
}

TEST(CatalogTool, AFailureOnTheWayLeavesThePublishedSetAsItWas) {
    const fs::path dir = fs::temp_directory_path() / "catalog-tool-set";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "old.json", R"([{"stationuuid":"a","name":"A","url":"http://a.example/"}])"));
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "new.json", R"([{"stationuuid":"b","name":"B","url":"http://b.example/"}])"));
    const fs::path out = dir / "out";
    ASSERT_EQ(runTool({"build", (dir / "old.json").string(), out.string()}), 0);
    // The new archive's name, learnt from a build elsewhere, taken by a folder.
    ASSERT_EQ(runTool({"build", (dir / "new.json").string(), (dir / "probe").string()}), 0);
    const auto probe = foundation::parseJson(read(dir / "probe" / "release.json"));
    ASSERT_TRUE(probe);
    const std::string newArchive = (*probe)["fullPacked"]["name"];
    // A file cannot be renamed onto a folder, so writing the new archive under this name has to
    // fail. This works because the same input gives the same archive name in both output folders.
    fs::create_directories(out / newArchive / "inside");

    const std::string database = read(out / "catalog.db"), manifest = read(out / "release.json");
    std::string output;
    // The trailing slash names the same folder, but such a path has an empty filename(), so this
    // spelling of the output argument is covered as well.
    EXPECT_EQ(runTool({"build", (dir / "new.json").string(), out.string() + "/"}, &output), 1);
    EXPECT_NE(output.find("cannot write to "), std::string::npos) << output;
    EXPECT_EQ(read(out / "catalog.db"), database);
    EXPECT_EQ(read(out / "release.json"), manifest);
    std::size_t entries = 0;
    // The scan looks at the parent of the output folder, where a half-built set would be left
    // beside `out`.
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 4u);  // two inputs, out, probe, nothing else

    // Once the folder is gone the new set is published whole.
    fs::remove_all(out / newArchive);
    ASSERT_EQ(runTool({"build", (dir / "new.json").string(), out.string()}), 0);
    // Equal bytes from two separate builds show that the database depends on the input and not on
    // the time or place of the build.
    EXPECT_EQ(read(out / "catalog.db"), read(dir / "probe" / "catalog.db"));
    const auto published = foundation::parseJson(read(out / "release.json"));
    ASSERT_TRUE(published);
    EXPECT_EQ((*published)["fullPacked"]["name"], newArchive);
    EXPECT_EQ((*published)["fullPacked"]["sha256"], sha256Hex(read(out / newArchive)));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavelo::catalog
