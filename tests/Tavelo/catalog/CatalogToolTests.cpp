#include "Tavelo/catalog/tools/CatalogImport.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/store/Database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace tavelo::catalog {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) { return foundation::readFileLimited(path, 1u << 26).bytes; }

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
    EXPECT_EQ(first.stationuuid, "9617a958-0601-11e8-ae97-52543be04c81");
    EXPECT_EQ(first.name, "Łódź Jazz");
    EXPECT_EQ(first.countryCode, "PL");
    EXPECT_EQ(first.tags, (std::vector<std::string>{"jazz", "smooth jazz"}));
    EXPECT_EQ(first.languages, (std::vector<std::string>{"polish", "english"}));
    EXPECT_EQ(first.bitrate, 128);
    EXPECT_EQ(imported->stations[1].streamURL, "https://b.example/");
    EXPECT_EQ(imported->stations[2].countryCode, "");
    EXPECT_FALSE(imported->stations[2].bitrate);
}

TEST(CatalogTool, BuildsAPublishableCatalogAndWritesNothingForABadFile) {
    const fs::path dir = fs::temp_directory_path() / "catalog-tool";
    fs::create_directories(dir);
    ASSERT_TRUE(foundation::writeFileAtomically(dir / "good.json",
                                                R"([{"stationuuid":"a","name":"A","url":"http://a.example/"}])"));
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
    const std::string name = (*manifest)["curatedPacked"]["name"];
    const std::string archive = read(dir / "out" / name);
    EXPECT_EQ((*manifest)["curatedPacked"]["sha256"], sha256Hex(archive));
    EXPECT_EQ((*manifest)["fullPacked"]["sizeBytes"], archive.size());
    const auto decoded = compression::lzfseDecode(
        std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()), 1u << 26);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), read(dir / "out" / "catalog.db"));

    store::OpenOptions readOnly;
    readOnly.readOnly = true;
    auto db = store::Database::open((dir / "out" / "catalog.db").string(), readOnly);
    ASSERT_TRUE(db);
    for (const char* table : {"catalog", "catalog_station_groups", "catalog_station_tags", "catalog_tags",
                              "catalog_station_quality", "catalog_station_streams"}) {
        auto row = db->prepare(std::string("SELECT COUNT(*) FROM ") + table);
        EXPECT_TRUE(row.valid() && row.next()) << table;
    }
}

}  // namespace
}  // namespace tavelo::catalog
