/*
 * Checks how announced artist, title and station texts become an ordered list of readings to try,
 * along with the helpers for splitting a text, cutting off a station name and comparing names by
 * key. The large table runs plan() and flattens its result through describe(), so kinds, fields
 * and order are compared in one go. The later tables call the helpers directly, which helps to
 * locate the cause of a wrong plan.
 */
#include "Tavelo/metadata/MetadataInterpretationPlanner.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using Kind = MetadataInterpretation::Kind;
using Opt = std::optional<std::string>;

// Candidates keep their plan order, so a reordering fails the comparison as well. An absent field
// prints as "-", the same as a field holding a dash, and an empty plan gives "".
std::string describe(const std::vector<MetadataInterpretation>& list) {
    std::string out;
    for (const auto& c : list) {
        if (!out.empty()) out += "; ";
        out += std::string(MetadataInterpretation::rawValue(c.kind)) + "(" + c.artist.value_or("-") + "|" +
               c.title.value_or("-") + ")";
    }
    return out;
}

// The result borrows the characters of s, so the optional passed in must outlive every use of the
// view.
std::optional<std::string_view> view(const Opt& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

TEST(MetadataInterpretationPlannerTest, PlansRealStreamShapes) {
    struct Case {
        Opt artist, title, station;
        std::optional<Kind> hint;
        std::string expected;
    };
    // In the first "North Radio" row the artist equals the station, so the title is split and that
    // nested reading leads. A pair of "X" and "X" reads the same when exchanged, which is why
    // swapped is missing there.
    const Case cases[] = {
        {"Artist", "Song", {}, {}, "asParsed(Artist|Song); swapped(Song|Artist); unsplit(-|Artist Song)"},
        {"  Artist ", "\tSong\n", {}, {}, "asParsed(Artist|Song); swapped(Song|Artist); unsplit(-|Artist Song)"},
        // "Artist - Song" in the title, no artist: only what was announced without a station.
        {{}, "Artist - Song", {}, {}, "asParsed(-|Artist - Song)"},
        {"", "Artist - Song", "Jazz FM", {}, "asParsed(-|Artist - Song)"},
        // Station name as the artist.
        {"North Radio", "Artist - Song", "North Radio", {},
         "stationNested(Artist|Song); asParsed(North Radio|Artist - Song); swapped(Artist - Song|North Radio); "
         "unsplit(-|North Radio Artist - Song)"},
        {"NORTH", "Artist – Song", "North Radio", {},
         "stationNested(Artist|Song); asParsed(NORTH|Artist – Song); swapped(Artist – Song|NORTH); "
         "unsplit(-|NORTH Artist – Song)"},
        // Station name in front of the song.
        {{}, "NORTH RADIO: Artist – Song", "North Radio", {},
         "stationNested(Artist|Song); asParsed(-|NORTH RADIO: Artist – Song)"},
        {{}, "Café-FM | Artist / Song", "Cafe FM", {}, "stationNested(Artist|Song); asParsed(-|Café-FM | Artist / Song)"},
        // "Song by Artist".
        {{}, "Song Title by The Artist", {}, {}, "asParsed(-|Song Title by The Artist); reorientedBy(The Artist|Song Title)"},
        // Swapped fields stay a reading of their own; equal fields collapse.
        {"X", "X", {}, {}, "asParsed(X|X); unsplit(-|X X)"},
        {"Artist", {}, {}, {}, "asParsed(Artist|-)"},
        {"  ", "\n", "North Radio", {}, ""},
        // Hints move the first candidate of their kind to the front.
        {"Artist", "Song", {}, Kind::unsplit, "unsplit(-|Artist Song); asParsed(Artist|Song); swapped(Song|Artist)"},
        {"Artist", "Song", {}, Kind::reorientedBy, "asParsed(Artist|Song); swapped(Song|Artist); unsplit(-|Artist Song)"},
        {"North Radio", "Artist - Song", "North Radio", Kind::swapped,
         "swapped(Artist - Song|North Radio); stationNested(Artist|Song); asParsed(North Radio|Artist - Song); "
         "unsplit(-|North Radio Artist - Song)"},
        // A station whose key is empty never matches.
        {{}, "*** Artist - Song", "***", {}, "asParsed(-|*** Artist - Song)"},
    };
    for (const auto& c : cases) {
        const auto plan = MetadataInterpretationPlanner::plan(view(c.artist), view(c.title), view(c.station), c.hint);
        EXPECT_EQ(describe(plan), c.expected) << c.artist.value_or("-") << " / " << c.title.value_or("-");
    }
}

TEST(MetadataInterpretationPlannerTest, SplitsAtTheFirstSeparatorInOrder) {
    using Pair = std::optional<std::pair<std::string, std::string>>;
    // A separator needs a space on both sides: "Up/Down - Thunder" keeps its slash and "Artist
    // -Song" stays whole. "A - B - C" is cut once, leaving "B - C" as the title, and an empty half
    // gives no pair.
    const std::pair<std::string, Pair> cases[] = {
        {"Up/Down - Thunder", Pair{{"Up/Down", "Thunder"}}},
        {"A - B - C", Pair{{"A", "B - C"}}},
        {"Artist -Song", std::nullopt},
        {"Artist — Song", Pair{{"Artist", "Song"}}},
        {"Artist | Song", Pair{{"Artist", "Song"}}},
        {" - Song", std::nullopt},
        {"Artist - ", std::nullopt},
        {"No separator", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MetadataInterpretationPlanner::splitArtistTitle(text), expected) << text;
}

TEST(MetadataInterpretationPlannerTest, FindsTheStationNameInAtMostSixWords) {
    // Leading words are compared with the station by key: "NORTH RADIO:" becomes "north radio",
    // which matches, and the colon and space after it do not reach the remainder.
    const std::tuple<std::string, std::string, Opt> cases[] = {
        {"NORTH RADIO: Artist – Song", "North Radio", "Artist – Song"},
        {"Radio Zet Gold - Artist - Song", "Radio ZET Gold", "Artist - Song"},
        {"North Radio", "North Radio", std::nullopt},            // nothing follows
        {"North Radio :: –", "North Radio", std::nullopt},        // only punctuation follows
        {"Southern Artist - Song", "North Radio", std::nullopt},  // prefix key grows past the name
        {"a b c d e f g - x", "a b c d e f g", std::nullopt},     // seven words are never tried
        {"a b c d e f - x", "a b c d e f", "x"},
    };
    for (const auto& [title, station, expected] : cases)
        EXPECT_EQ(MetadataInterpretationPlanner::remainderAfterStationName(title, station), expected) << title;
}

TEST(MetadataInterpretationPlannerTest, NameKeysAndStationArtists) {
    EXPECT_EQ(MetadataInterpretationPlanner::nameKey("Café FM – Top 40!"), "cafe fm top 40");
    // Word order does not count and part of the station's words is enough, but an extra word such
    // as "Star" rules a match out.
    EXPECT_TRUE(MetadataInterpretationPlanner::artistMatchesStation("RADIO north", std::string_view("North Radio")));
    EXPECT_TRUE(MetadataInterpretationPlanner::artistMatchesStation("North", std::string_view("North Radio")));
    EXPECT_FALSE(MetadataInterpretationPlanner::artistMatchesStation("North Star", std::string_view("North Radio")));
    EXPECT_FALSE(MetadataInterpretationPlanner::artistMatchesStation("North", std::nullopt));
    // "!!" leaves an empty key, which must be refused although it contains no word that
    // contradicts the station.
    EXPECT_FALSE(MetadataInterpretationPlanner::artistMatchesStation("!!", std::string_view("North")));
    EXPECT_EQ(MetadataInterpretation::kindFromRawValue("stationNested"), Kind::stationNested);
    // Raw names are case-sensitive. They are also the stored form of a station's hint, so renaming
    // one would orphan saved values.
    EXPECT_EQ(MetadataInterpretation::kindFromRawValue("StationNested"), std::nullopt);
}

}  // namespace
}  // namespace tavelo
