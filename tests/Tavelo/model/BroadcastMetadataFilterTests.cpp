/*
 * These tests check the rules that tell real song data from what stations send in its place: their
 * own name, or the name of a programme. Texts are first folded to plain lower-case keys, and the
 * station checks build on those keys and on signs of station branding. A separate path splits
 * "title by artist" texts, accepting a split only if the right-hand part looks like an artist's
 * name. Most cases come in near pairs, where one small difference flips the answer.
 */
#include "Tavelo/model/BroadcastMetadataFilter.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using Filter = BroadcastMetadataFilter;
using Opt = std::optional<std::string>;

// The result borrows from the optional passed in, so it is valid only while that text lives. The
// callers below pass fields of a case that outlives the call.
std::optional<std::string_view> view(const Opt& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Both keys keep only a-z and 0-9 after accents are folded. The compact key drops everything else,
// while the spaced key turns each run of it into one space and trims the ends: "98.1" becomes
// "981" in one and "98 1" in the other. A text with nothing to keep gives two empty keys.
TEST(BroadcastMetadataFilterTest, Keys) {
    const struct {
        std::string input, compact, spaced;
    } cases[] = {
        {"Sunny Radio 98.1 FM", "sunnyradio981fm", "sunny radio 98 1 fm"},
        {"!!!", "", ""},
        {"Polskie Radio Trójka", "polskieradiotrojka", "polskie radio trojka"},
        {"  RMF\tFM\n", "rmffm", "rmf fm"},
        {"Łódź", "odz", "odz"},  // Ł does not fold to a-z
        {"Café—Del_Mar", "cafedelmar", "cafe del mar"},
        {"日本", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Filter::compactKey(c.input), c.compact) << c.input;
        EXPECT_EQ(Filter::spacedKey(c.input), c.spaced) << c.input;
    }
}

TEST(BroadcastMetadataFilterTest, StationBranding) {
    // Apart from "radio", the words count only when they stand alone: "Gold AM" passes but "Amber
    // Sky" does not, and "Jazz Station" passes but "Stationary" does not.
    const std::pair<std::string, bool> cases[] = {
        {"Radiograph", true},
        {"Gold AM", true},
        {"Amber Sky", false},
        {"RMF FM", true},
        {"Rádio Comercial", true},  // folded before the test
        {"Jazz Station", true},
        {"ANTENNE BAYERN online", true},
        {"Stationary", false},
        {"Radiohead", true},  // "radio" anywhere
        {"FM4", false},       // "fm4" is one word
        {"Dua Lipa", false},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(Filter::looksLikeStationBranding(input), expected) << input;
}

// An echo needs equal compact keys that are not empty, and a name that looks like a station.
// "Sunny FM" and "SUNNY-FM" both become "sunnyfm". "Hello" and "hello" are equal too, but carry no
// branding, so they may be a real self-titled song.
TEST(BroadcastMetadataFilterTest, StationNameEcho) {
    const struct {
        Opt artist, title;
        bool echo;
    } cases[] = {
        {"Sunny FM", "SUNNY-FM", true},
        {"Hello", "hello", false},
        {std::nullopt, "Sunny FM", false},
        {"Sunny FM", std::nullopt, false},
        {"!!!", "???", false},  // empty keys
        {"Radio 357", "Radio 357 - Muzyka", false},
        {"Antyradio", "ANTYRADIO", true},
        {"Jazz", "jazz station", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Filter::isStationNameEcho(view(c.artist), view(c.title)), c.echo)
            << c.artist.value_or("<absent>") << " / " << c.title.value_or("<absent>");
}

// The artist has to look like a station before the title is considered: "Poranek na fali" counts
// for "Sunny FM" but not for "Two Friends". A " - " or a "by" in the title speaks for a real song
// and overrides a programme word such as "Show". A closing exclamation mark is enough for "Hey
// Ya!" but not for the long sentence about the eighties.
TEST(BroadcastMetadataFilterTest, ProgrammeAnnouncement) {
    const struct {
        Opt artist, title;
        bool announcement;
    } cases[] = {
        {"Sunny FM", "Poranek na fali", true},
        {"Sunny FM", "Showtime", true},
        {"Sunny FM", "Best hits all day!", true},
        {"Sunny FM", "We play the best hits of the eighties!", false},
        {"Sunny FM", "Morning Show - Live", false},
        {"Sunny FM", "Morning Show by Two Friends", false},
        {"Two Friends", "Poranek na fali", false},
        {"Radio ZET", "Popołudnie z Radiem ZET", false},  // "ł" does not fold: no "popoludnie"
        {"Radio ZET", "Wieczór płyt", true},
        {"Polskie Radio", "Lista Przebojów Trójki", true},
        {"Radio 357", "Wiadomości", true},
        {"Sunny FM", "Hey Ya!", true},
        {"Sunny FM", "!!!", false},  // empty key
        {"Sunny FM", std::nullopt, false},
        {std::nullopt, "News", false},
        {"Sunny FM", "Shout BY the River", false},  // the "by" test ignores case
    };
    for (const auto& c : cases)
        EXPECT_EQ(Filter::isProgrammeAnnouncement(view(c.artist), view(c.title)), c.announcement)
            << c.artist.value_or("<absent>") << " / " << c.title.value_or("<absent>");
}

TEST(BroadcastMetadataFilterTest, ArtistNames) {
    // At least two pieces of two or more characters are needed, so "Jay Z" fails on its "Z". A
    // slash separates pieces as a space does, and a no-break space counts as a space.
    const std::pair<std::string, bool> cases[] = {
        {"Red & Blue", true},
        {"Me", false},
        {"Two Friends", true},
        {"Simon/Garfunkel", true},
        {"Adele", false},  // one word never passes
        {"A B", false},    // pieces shorter than 2
        {"Jay Z", false},
        {"  Daft\u00a0Punk  ", true},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(Filter::looksLikeArtistName(input), expected) << input;
}

TEST(BroadcastMetadataFilterTest, SplitTitleByArtist) {
    using Pair = Filter::TitleAndArtist;
    // The last "by" standing as a word is the one that splits, so "Rain by Day" stays whole. Both
    // sides must then hold up: "Wait by Me" fails on the artist, and "Go by Two Friends" fails on
    // the short title, since the same artist is accepted after "Song". Tabs and no-break spaces
    // around "by" are accepted and trimmed.
    const std::pair<std::string, std::optional<Pair>> cases[] = {
        {"Rain by Day by Red & Blue", Pair{"Rain by Day", "Red & Blue"}},
        {"Song BY Two Friends", Pair{"Song", "Two Friends"}},
        {"Wait by Me", std::nullopt},
        {"Go by Two Friends", std::nullopt},
        {"Stand By Me", std::nullopt},
        {"Heroes by David Bowie", Pair{"Heroes", "David Bowie"}},
        {"Standby Me", std::nullopt},
        {"Hurt\tby\u00a0Nine Inch Nails ", Pair{"Hurt", "Nine Inch Nails"}},
        {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(Filter::splitTitleByArtist(input), expected) << input;
}

// Runs of 300000 blanks would expose matching whose time or recursion depth grows steeply with the
// length of the text.
TEST(BroadcastMetadataFilterTest, HostileLongTitlesAnswer) {
    std::string spaces(300000, ' ');
    std::string title = "a" + spaces + "by" + spaces + "Two Friends";
    // Once the blanks are trimmed, the title part is just "a", which is too short, as "Go" is
    // above.
    EXPECT_FALSE(Filter::splitTitleByArtist(title));
    EXPECT_FALSE(Filter::isProgrammeAnnouncement("Sunny FM", title));
    // Blanks around the title must not hide the programme word in it.
    EXPECT_TRUE(Filter::isProgrammeAnnouncement("Sunny FM", spaces + "Morning show" + spaces));
    EXPECT_EQ(Filter::compactKey(title), "abytwofriends");
}

}  // namespace
}  // namespace tavelo
