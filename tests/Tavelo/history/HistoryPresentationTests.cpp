/*
 * Pins down the pure functions behind the history view: which face is shown, how tall the popover
 * gets, which symbols mark filters and rows, and what becomes of a link. Plain values go in and
 * exact results are compared; no clock, store or view model takes part. The link tests work from
 * tables, and a failing row names itself by its input or its case name.
 */
#include "Tavelo/history/HistoryPresentation.h"

#include <gtest/gtest.h>

namespace tavelo::historyview {
namespace {

TEST(HistoryPresentation, TheEmptyStateNeedsAllFourConditions) {
    // The arguments are loaded once, no entries, loading and filtering. The lines below each flip
    // one of them, and a single flip is enough to fall back to the list.
    EXPECT_EQ(face(true, true, false, false), Face::empty);
    EXPECT_EQ(face(false, true, false, false), Face::list);
    EXPECT_EQ(face(true, false, false, false), Face::list);
    EXPECT_EQ(face(true, true, true, false), Face::list);
    EXPECT_EQ(face(true, true, false, true), Face::list);
}

TEST(HistoryPresentation, PopoverHeightGrowsToTenRowsThenScrolls) {
    // The heights follow 48 + 32 per row with the count held between 0 and 10: three rows give 48
    // + 96 = 144, twelve stay at the 368 of ten, and -1 counts as 0.
    const std::vector<std::pair<int, int>> cases{{0, 48}, {1, 80}, {3, 144}, {10, 368}, {12, 368}, {-1, 48}};
    for (const auto& [rows, height] : cases) EXPECT_EQ(popoverHeight(rows), height) << rows;
}

TEST(HistoryPresentation, FilterSymbolsAndStationMarks) {
    EXPECT_EQ(dayFilterSymbol(false), "calendar.circle");
    EXPECT_EQ(dayFilterSymbol(true), "calendar.circle.fill");
    EXPECT_EQ(stationFilterSymbol(false), "line.3.horizontal.decrease.circle");
    EXPECT_EQ(stationFilterSymbol(true), "line.3.horizontal.decrease.circle.fill");
    HistoryRowModel row;
    EXPECT_TRUE(stationLineMarks(row).empty());
    row.fromWatch = row.isStacked = row.shazamed = true;
    // Comparing whole vectors fixes the order as well: watch, stack, recognition.
    EXPECT_EQ(stationLineMarks(row),
              (std::vector<std::string>{"applewatch", "square.stack.3d.up.fill", "shazam.logo"}));
    row.fromWatch = false;
    EXPECT_EQ(stationLineMarks(row), (std::vector<std::string>{"square.stack.3d.up.fill", "shazam.logo"}));
}

TEST(HistoryPresentation, OnlyWebLinksOpen) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://music.apple.com/song/1", true}, {"http://www.shazam.com/track/2", true},
        {"HTTPS://OPEN.SPOTIFY.COM/x", true},     {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},            {"ftp://host/x", false},
        {"https://", false},                      {"", false},
        {"shazam://track/1", false},              {"mailto:a@b.c", false},
        {"https:/host/x", false},                 {"https://host/a b", false},
        {"https://host/\x86", false},              {"https://host/x\n", false},
    };
    for (const auto& [url, open] : cases) EXPECT_EQ(isOpenableLink(url), open) << url;
}

TEST(HistoryPresentation, TheServiceNameComesFromTheHostOnly) {
    // Apple Music is also the fallback, so text that is no link expects it too. In the row with
    // user@ the host is spotify.com.evil, because what stands before the @ is not part of the
    // host.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://open.spotify.com/search/x", "Spotify"},
        {"https://spotify.com/", "Spotify"},
        {"https://www.shazam.com/track/1", "Shazam"},
        {"https://shazam.com/", "Shazam"},
        {"https://music.apple.com/song/1", "Apple Music"},
        // A host that only holds the word is not the service.
        {"https://spotify.com.evil.example/x", "Apple Music"},
        {"https://notspotify.com/x", "Apple Music"},
        {"https://shazam.example/x", "Apple Music"},
        {"https://example.com/spotify.com", "Apple Music"},
        {"https://user@spotify.com.evil/x", "Apple Music"},
        {"not a url", "Apple Music"},
        {"", "Apple Music"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(songServiceName(url), name) << url;
}

TEST(HistoryPresentation, ArtworkButtonLinks) {
    struct Case {
        const char* name;
        SongHistoryEntry entry;
        std::optional<std::string> stack;
        ArtworkButtonState want;
    };
    const std::string art = "https://img.example/a.jpg", am = "https://music.apple.com/s/1",
                      sz = "https://www.shazam.com/track/1", stack = "https://www.shazam.com/track/9";
    // A recognition link stands in for the music link only when the entry has no music link at
    // all; one that is present but unusable leaves the field empty.
    const std::vector<Case> cases{
        {"nothing", {}, std::nullopt, {false, std::nullopt, std::nullopt, std::nullopt}},
        {"empty artwork text", {.artworkURL = ""}, std::nullopt, {false, std::nullopt, std::nullopt, std::nullopt}},
        {"thumbnail only", {.thumbnail = std::vector<std::uint8_t>{1}}, std::nullopt, {true, std::nullopt, std::nullopt, std::nullopt}},
        {"artwork", {.artworkURL = art, .appleMusicURL = am}, std::nullopt, {true, art, am, std::nullopt}},
        {"recognition link for both", {.shazamURL = sz}, std::nullopt, {false, std::nullopt, sz, sz}},
        {"stack link", {.appleMusicURL = am}, stack, {false, std::nullopt, am, stack}},
        {"unusable text is not replaced", {.appleMusicURL = "javascript:x", .shazamURL = sz}, std::nullopt,
         {false, std::nullopt, std::nullopt, sz}},
        {"file artwork", {.artworkURL = "file:///x.jpg"}, std::nullopt, {false, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = artworkButtonState(c.entry, c.stack);
        EXPECT_EQ(got.hasArtwork, c.want.hasArtwork);
        EXPECT_EQ(got.fullArtworkURL, c.want.fullArtworkURL);
        EXPECT_EQ(got.appleMusicURL, c.want.appleMusicURL);
        EXPECT_EQ(got.shazamURL, c.want.shazamURL);
    }
}

}  // namespace
}  // namespace tavelo::historyview
