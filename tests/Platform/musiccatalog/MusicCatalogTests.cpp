/*
 * Checks the parts of the music catalog that can be tested on plain values: reading search
 * answers, filling in artwork addresses, escaping query text and deciding whether the user is
 * authorized. No search is sent, and the answers are JSON texts written in the test.
 */
#include "Platform/musiccatalog/MusicCatalog.h"

#include <gtest/gtest.h>

namespace tavelo::musiccatalog {
namespace {

TEST(MusicCatalogTest, ReadsSearchAnswers) {
    using Songs = std::optional<std::vector<CatalogSong>>;
    // An empty list means a valid answer without songs, while nullopt means the answer could not
    // be read. Entries lacking a name or artist are skipped; an unusable link is dropped but its
    // song stays.
    const std::pair<std::string, Songs> cases[] = {
        {R"({"results":{"songs":{"data":[
            {"attributes":{"name":"Song","artistName":"Artist","url":"https://music.example/1",
                           "artwork":{"url":"https://img.example/{w}x{h}bb.jpg"}}},
            {"attributes":{"name":"No Artist"}},
            {"attributes":{"name":"Odd","artistName":"Links","url":"file:///etc/passwd","artwork":{"url":7}}},
            {"id":"no attributes"}, 3]}}})",
         Songs{std::vector<CatalogSong>{
             {"Song", "Artist", "https://music.example/1", "https://img.example/{w}x{h}bb.jpg"},
             {"Odd", "Links", std::nullopt, std::nullopt}}}},
        {R"({"results":{}})", Songs{std::vector<CatalogSong>{}}},  // nothing found
        {R"({"meta":{}})", Songs{std::vector<CatalogSong>{}}},
        {R"({"results":{"songs":{"data":{}}}})", std::nullopt},
        {R"({"results":)", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(MusicCatalog::decodeSearchResponse(body), expected) << body;
}

TEST(MusicCatalogTest, ArtworkSizesAndQueryEscaping) {
    const CatalogSong song{"Song", "Artist", std::nullopt, "https://img.example/{w}x{h}bb.jpg"};
    EXPECT_EQ(song.artworkURL(1000, 1000), "https://img.example/1000x1000bb.jpg");
    EXPECT_EQ((CatalogSong{"Song", "Artist"}.artworkURL(1000, 1000)), std::nullopt);
    // Works on UTF-8 bytes, so Ü becomes %C3%9C. A space becomes %20 and a plus sign %2B, so
    // neither can be mistaken for the other.
    EXPECT_EQ(percentEncodedQueryValue("AC/DC & Ünïcode=1+2 ~._-"),
              "AC%2FDC%20%26%20%C3%9Cn%C3%AFcode%3D1%2B2%20~._-");
}

TEST(MusicCatalogTest, AuthorizedOnlyWithAToken) {
    std::string token;
    // The lambda captures token by reference and the catalog asks it again at each check, so the
    // change below takes effect without a new catalog.
    MusicCatalog catalog(net::HttpClient::shared(), [&] { return Configuration{"https://api.example", token}; });
    EXPECT_EQ(catalog.authorization(), Authorization::notAuthorized);
    token = "user-token";
    EXPECT_EQ(catalog.authorization(), Authorization::authorized);
}

}  // namespace
}  // namespace tavelo::musiccatalog
