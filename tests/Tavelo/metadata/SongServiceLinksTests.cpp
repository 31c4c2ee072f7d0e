/*
 * Checks the Spotify search address built from an ISRC or from artist and title, and the detection
 * of an installed handler for a URL scheme. The second part writes MIME association files below
 * XDG_DATA_HOME, which must be set, and reads them back.
 */
#include "Tavelo/metadata/SongServiceLinks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tavelo {
namespace {

using OptView = std::optional<std::string_view>;

TEST(SongServiceLinksTest, SpotifySearchEncodings) {
    struct Case {
        OptView isrc, artist, title;
        std::optional<std::string> expected;
    };
    const std::string base = "https://open.spotify.com/search/";
    // A non-blank ISRC wins and leaves artist and title out. Text is encoded per UTF-8 byte, so
    // "ó" becomes %C3%B3, and even "-", "_", "." and "~" are escaped.
    const Case cases[] = {
        {" USRC17607839 ", "Artist", "Song", base + "isrc%3AUSRC17607839"},
        {"   ", "Artist", "Song", base + "Artist%20Song"},
        {{}, "Artist", {}, base + "Artist"},
        {{}, {}, " Song\n", base + "Song"},
        {{}, " ", "Song", base + "Song"},
        {{}, "AC/DC", "Rock 'n' Roll (Live) & More", base + "AC%2FDC%20Rock%20%27n%27%20Roll%20%28Live%29%20%26%20More"},
        {{}, "Sigur Rós", "Hoppípolla", base + "Sigur%20R%C3%B3s%20Hopp%C3%ADpolla"},
        {{}, "A-b_c.d~e", {}, base + "A%2Db%5Fc%2Ed%7Ee"},
        {{}, {}, {}, std::nullopt},
        {" ", " ", "\t", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SongServiceLinks::spotifySearchURL(c.isrc, c.artist, c.title), c.expected)
            << c.artist.value_or("-") << " / " << c.title.value_or("-");
}

TEST(SongServiceLinksTest, SpotifyPresenceFollowsTheMimeAssociations) {
    const std::filesystem::path dir = std::getenv("XDG_DATA_HOME");
    std::filesystem::create_directories(dir / "applications");
    const auto cache = dir / "applications" / "mimeinfo.cache";
    const auto list = dir / "applications" / "mimeapps.list";
    // A cache left by an earlier run would already register the scheme and spoil the negative
    // check.
    std::filesystem::remove(cache);
    std::ofstream(list) << "[Removed Associations]\nx-scheme-handler/spotify=spotify.desktop;\n";
    EXPECT_FALSE(SongServiceLinks::isSchemeHandlerRegistered("spotify", {list, cache}));
    EXPECT_FALSE(SongServiceLinks::isSpotifyInstalled());
    // The key "spotifyx" comes first, so the search has to compare whole keys and read on. The
    // removal still listed in the other file does not cancel this entry.
    std::ofstream(cache) << "[MIME Cache]\nx-scheme-handler/spotifyx=other.desktop;\n"
                            "x-scheme-handler/spotify=spotify.desktop;\n";
    EXPECT_TRUE(SongServiceLinks::isSchemeHandlerRegistered("spotify", {list, cache}));
    EXPECT_TRUE(SongServiceLinks::isSpotifyInstalled());
}

}  // namespace
}  // namespace tavelo
