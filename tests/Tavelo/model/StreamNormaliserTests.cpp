/*
 * Checks which streams end up flagged as selected after a catalog list is normalised. The tests
 * build small lists, spoil some entries and compare the resulting flags in list order. Together
 * they fix an order of choice: a usable first flag wins, then a matching selected URL, then a
 * usable primary stream, and last the preference order. The choice is then spread to the streams
 * that share its URL.
 */
#include "Tavelo/model/Station.h"

#include <gtest/gtest.h>

using namespace tavelo;

namespace {

using Streams = std::vector<FavoriteStationStream>;

FavoriteStationStream rawStream(std::string url, std::int64_t rank = 0) {
    return FavoriteStationStream{.streamURL = std::move(url), .streamRank = rank};
}

// Sets a source along with the playable flag, because an unplayable stream can still count as
// usable when its source is user or manual, as the stream menu tests show.
FavoriteStationStream unusable(FavoriteStationStream s) {
    s.playable = false;
    s.source = "catalog";
    return s;
}

// Needs a present list: the optional is dereferenced without a check, so a test that could get an
// absent one asserts on it first.
std::vector<bool> flags(const std::optional<Streams>& streams) {
    std::vector<bool> out;
    for (const auto& s : *streams) out.push_back(s.isSelected);
    return out;
}

std::optional<Streams> normalize(const Streams& s, std::optional<std::string> selected = std::nullopt,
                                 std::optional<std::string> station = std::nullopt) {
    return Station::normalizedCatalogStreams(s, selected, station);
}

}  // namespace

TEST(StreamNormaliserTest, EmptyOrAbsentListGivesAbsent) {
    // Calls Station directly, since the normalize helper takes a plain list and cannot pass an
    // absent one.
    EXPECT_FALSE(Station::normalizedCatalogStreams(std::nullopt, "x", "y"));
    EXPECT_FALSE(normalize({}, "x", "y"));
}

TEST(StreamNormaliserTest, SingleStream) {
    EXPECT_EQ(flags(normalize({rawStream("http://a")})), std::vector<bool>{true});
    // A lone dead stream keeps its place in the list and merely goes unselected; the result is
    // present, unlike for an empty list.
    auto dead = normalize({unusable(rawStream("http://a"))});
    ASSERT_TRUE(dead);
    EXPECT_EQ(flags(dead), std::vector<bool>{false});
}

TEST(StreamNormaliserTest, FlaggedUsableStreamStaysSelected) {
    auto b = rawStream("http://b", 1);
    b.isSelected = true;
    // Both URLs name the first stream, yet the flag on the second one wins.
    EXPECT_EQ(flags(normalize({rawStream("http://a", 0), b}, "http://a", "http://a")), (std::vector<bool>{false, true}));
}

TEST(StreamNormaliserTest, UnplayableFlagMovesToUsablePrimary) {
    auto a = rawStream("http://a", 0);
    a.isPrimary = true;
    auto b = unusable(rawStream("http://b", 1));
    b.isSelected = true;
    EXPECT_EQ(flags(normalize({a, b})), (std::vector<bool>{true, false}));
}

TEST(StreamNormaliserTest, SelectedURLIsTrimmedAndUsedWhenNothingIsFlagged) {
    EXPECT_EQ(flags(normalize({rawStream("http://a", 0), rawStream("http://c", 1)}, "  http://c \n")),
              (std::vector<bool>{false, true}));
}

TEST(StreamNormaliserTest, StationURLFindsStreamByPlayableURL) {
    auto d = rawStream("http://d", 1);
    // The stream's own URL does not match, so the playable URL has to be compared too; otherwise
    // the rank 0 stream would win.
    d.playableStreamURL = "http://d-play";
    EXPECT_EQ(flags(normalize({rawStream("http://a", 0), d}, std::nullopt, "http://d-play")), (std::vector<bool>{false, true}));
}

TEST(StreamNormaliserTest, FallsBackToBestUsableStreamInPreferenceOrder) {
    // The rank 0 stream is out because it is unusable. The other two tie at rank 1, and the tie
    // goes to x/9 before x/10: digits are compared as numbers, where plain text order would put 10
    // first.
    Streams s = {rawStream("http://x/10", 1), unusable(rawStream("http://low", 0)), rawStream("http://x/9", 1)};
    EXPECT_EQ(flags(normalize(s, std::nullopt, "http://nomatch")), (std::vector<bool>{false, false, true}));
}

TEST(StreamNormaliserTest, StreamsSharingTheChosenURLAreMarkedTogether) {
    auto first = rawStream("http://same", 0);
    first.isSelected = true;
    auto viaPlayable = rawStream("http://other", 2);
    // Matches the chosen URL through its playable URL, so three of the four streams are marked.
    viaPlayable.playableStreamURL = "http://same";
    EXPECT_EQ(flags(normalize({first, rawStream("http://same", 1), viaPlayable, rawStream("http://else", 3)})),
              (std::vector<bool>{true, true, true, false}));
}

TEST(StreamNormaliserTest, OnlyTheFirstFlagIsLookedAt) {
    auto blank = rawStream("  ", 0);
    blank.isSelected = true;
    auto later = rawStream("http://later", 2);
    later.isSelected = true;
    auto primary = rawStream("http://primary", 1);
    primary.isPrimary = true;
    // The later flag gives way to the primary stream.
    EXPECT_EQ(flags(normalize({blank, primary, later})), (std::vector<bool>{false, true, false}));
    // ... but stays when it is what the selected URL names.
    EXPECT_EQ(flags(normalize({blank, primary, later}, "http://later")), (std::vector<bool>{false, false, true}));
}

TEST(StreamNormaliserTest, PrimaryWithBlankURLFallsBackToPreferenceOrder) {
    // A URL of blanks makes the primary unusable despite its rank 0. Rank 1 then beats rank 2,
    // although the rank 2 stream comes first in the list.
    auto blankPrimary = rawStream(" ", 0);
    blankPrimary.isPrimary = true;
    EXPECT_EQ(flags(normalize({rawStream("http://b", 2), blankPrimary, rawStream("http://a", 1)})),
              (std::vector<bool>{false, false, true}));
}

TEST(StreamNormaliserTest, AllUnusableClearsEveryFlagAndStationCannotPlay) {
    auto a = unusable(rawStream("http://a", 0));
    a.isSelected = true;
    a.isPrimary = true;
    Station s{.name = "A", .streamURL = "http://a"};
    s.catalogStreams = normalize({a, unusable(rawStream("http://b", 1))}, "http://b", "http://a");
    EXPECT_EQ(flags(s.catalogStreams), (std::vector<bool>{false, false}));
    // The station's own URL is no way out: with both catalog streams unusable the result is empty.
    EXPECT_EQ(s.effectiveStreamURL(), "");
}

TEST(StreamNormaliserTest, ChangesNothingButSelectionFlags) {
    auto a = rawStream("http://b/2", 3);
    a.codec = "mp3";
    a.isSelected = true;
    a.playable = false;
    a.source = "radio";
    auto b = rawStream(" http://b/1 ", 1);
    b.isPrimary = true;
    b.playableStreamURL = "http://p";
    // The repeated entry checks that duplicates are kept, and the blanks around its URL must come
    // back untrimmed.
    const Streams input = {a, b, b};
    auto out = normalize(input, "http://x", "http://y");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        auto expected = input[i];
        // Taking over the flag from the output leaves the comparison to cover the other fields.
        expected.isSelected = out->at(i).isSelected;
        EXPECT_EQ(out->at(i), expected);
    }
    EXPECT_EQ(flags(out), (std::vector<bool>{false, true, true}));
}
