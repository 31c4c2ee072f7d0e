/*
 * Checks which tags the catalog reader offers, in what order and with what counts, depending on
 * the tables the file holds. A test collects stations with add(), then open() writes them all and
 * returns a reader, so stations added afterwards are not in that file. The same request is
 * answered from the curated tag table, from station tags or from the plain tags column.
 */
#include "Tavelo/catalog/CatalogReader.h"

#include "tests/support/CatalogFixture.h"

#include "Platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavelo::catalog {
namespace {

namespace fs = std::filesystem;
using test::CatalogFixture;

class CatalogTagsTest : public ::testing::Test {
protected:
    fs::path path = fs::temp_directory_path() / "catalog-tags.db";
    std::vector<CatalogSourceStation> stations;
    int next = 0;

    void TearDown() override { fs::remove(path); }

    // `count` stations in `country` carrying `tags` (in that order).
    void add(int count, const std::string& country, std::vector<std::string> tags, bool curated = false,
             std::vector<std::string> languages = {}) {
        for (int i = 0; i < count; ++i) {
            // The number runs on across add() calls, so stations of different groups never share
            // one.
            ++next;
            auto s = CatalogFixture::station(next, "Station " + std::to_string(next), country, tags);
            s.curated = curated;
            s.languages = languages;
            stations.push_back(std::move(s));
        }
    }
    std::unique_ptr<CatalogReader> open(const CatalogWriteOptions& tables) {
        CatalogFixture::write(path, stations, tables);
        return CatalogFixture::openReader(path);
    }
    static std::vector<std::string> tagsOf(const std::vector<CatalogTag>& tags) {
        std::vector<std::string> out;
        for (const auto& t : tags) out.push_back(t.tag);
        return out;
    }
};

// Without the curated table tags are ranked from station tags; without both they are counted from
// the tags column.
const CatalogWriteOptions kRanked{.catalogTags = false};
const CatalogWriteOptions kCounted{.stationTags = false, .catalogTags = false};

TEST_F(CatalogTagsTest, RankedTagsKeepSourceOrderAndThresholds) {
    // Within a country five stations are enough and four are not, so schlager drops out. Over all
    // countries krautrock has 5 + 5 = 10 and stays, while chanson with 6 does not.
    add(5, "DE", {"Krautrock"});
    add(4, "DE", {"schlager"});
    add(6, "FR", {"chanson"});
    add(5, "FR", {"krautrock"});
    add(1, "DE", {"curated"}, true);
    auto r = open(kRanked);
    // Curated rank score first, then counts; cleaned and lower-cased.
    EXPECT_EQ(tagsOf(r->availableTags("de", 40)), (std::vector<std::string>{"krautrock"}));
    EXPECT_EQ(tagsOf(r->availableTags(std::nullopt, 40)), (std::vector<std::string>{"krautrock"}));
    const auto fr = r->availableTags("FR", 40);
    EXPECT_EQ(tagsOf(fr), (std::vector<std::string>{"chanson", "krautrock"}));
    EXPECT_EQ(fr[0].stationCount, 6);
    EXPECT_EQ(fr[0].displayName, "chanson");
    EXPECT_FALSE(fr[0].category);
}

TEST_F(CatalogTagsTest, WordRulesForRankedAndCountedTags) {
    const std::vector<std::string> words{"música", text::nfd("música"), "80s", "80", "english", "http://x.example",
                                         "\"(jazz)\"", "--!", "ab", "日本語"};
    // Ten stations for each word, so a missing one fell to the word rules and not to its count.
    // "música" must go in both its composed and decomposed form.
    for (const auto& w : words) add(10, "DE", {w});
    for (const auto& tables : {kRanked, kCounted}) {
        auto r = open(tables);
        EXPECT_EQ(tagsOf(r->availableTags(std::nullopt, 40)), (std::vector<std::string>{"80s", "jazz", "日本語"}))
            << tables.stationTags;
    }
}

TEST_F(CatalogTagsTest, CountedTagsDropBusyLanguageWordsUnlessCurated) {
    add(30, "DE", {"deutsch", "pop"}, false, {"deutsch"});
    // austropop is also the language of these 30 stations, just as deutsch is above; the single
    // curated station added next is what keeps it in the list.
    add(30, "AT", {"austropop"}, false, {"austropop"});
    add(1, "AT", {"austropop"}, true);
    auto r = open(kCounted);
    const auto tags = r->availableTags(std::nullopt, 40);
    EXPECT_EQ(tagsOf(tags), (std::vector<std::string>{"austropop", "pop"}));
    for (const auto& t : tags) EXPECT_EQ(t.stationCount, 0);
}

TEST_F(CatalogTagsTest, CuratedTableListsAndCachesWhatItGave) {
    for (int i = 0; i < 15; ++i) add(10 + i, "DE", {"tag" + std::string(1, static_cast<char>('a' + i))});
    auto r = open({});
    // The small request has to come first: the later one for 40 then gets the same ten, although
    // the file has fifteen tags.
    const auto ten = r->availableTags(std::nullopt, 10);
    EXPECT_EQ(ten.size(), 10u);
    EXPECT_EQ(r->availableTags(std::nullopt, 40), ten);
    EXPECT_EQ(r->availableTags(std::nullopt, 3).size(), 3u);
    EXPECT_TRUE(r->availableTags(std::nullopt, 0).empty());
    // The last pass of the loop has i = 14, which gives the letter o and 10 + 14 = 24 stations.
    EXPECT_EQ(ten[0].tag, "tago");  // most stations first, as the writer ranks them
    EXPECT_EQ(ten[0].stationCount, 24);
    // Per country the table counts the country's stations.
    EXPECT_EQ(r->availableTags("DE", 40).size(), 15u);
}

TEST_F(CatalogTagsTest, CuratedTableWithoutStationTagsFallsBackPerCountry) {
    add(12, "DE", {"techno"});
    // The curated table still answers for the whole catalog, but the request for one country has
    // to take the counting path.
    auto r = open({.stationTags = false});
    EXPECT_EQ(tagsOf(r->availableTags(std::nullopt, 40)), (std::vector<std::string>{"techno"}));
    const auto de = r->availableTags("DE", 40);
    EXPECT_EQ(tagsOf(de), (std::vector<std::string>{"techno"}));
    EXPECT_EQ(de[0].stationCount, 0);  // counted from the tags column
}

}  // namespace
}  // namespace tavelo::catalog
