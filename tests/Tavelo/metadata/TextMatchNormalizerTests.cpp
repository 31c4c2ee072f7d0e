/*
 * Checks the text clean-up that song matching builds on, from light normalisation to match keys,
 * version descriptors, edition markers and junk detection. The cases are tables of input and
 * expected output, and most inputs sit next to a near miss that must behave differently. Stripping
 * and edition markers depend on what counts as a descriptor, so a change to that rule can show up
 * in several tables.
 */
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using Strings = std::vector<std::string>;

TEST(TextMatchNormalizerTest, Normalize) {
    // Accents and acronym periods go, and runs of whitespace, including the no-break and em
    // spaces, become one space. Letter case and the en dash stay, so this form is still fit for
    // reading, unlike a match key.
    const std::pair<std::string, std::string> cases[] = {
        {"  Made in  U.S.A. ", "Made in USA"},
        {"Café Olé", "Cafe Ole"},
        {"LOUD", "LOUD"},
        {"R.E.M.", "REM"},
        {"r.e.m - Losing My Religion", "rem - Losing My Religion"},
        {"Dr. Dre", "Dr. Dre"},  // one letter before a period is no acronym
        {"Sigur Rós\t–\nHoppípolla", "Sigur Ros – Hoppipolla"},
        {"Beyoncé\u00a0feat.\u2003Jay-Z", "Beyonce feat. Jay-Z"},
        {"Motörhead", "Motorhead"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(TextMatchNormalizer::normalize(input), expected) << input;
}

TEST(TextMatchNormalizerTest, MatchKey) {
    // Articles are dropped as whole words, also in the middle: "Florence + The Machine" loses its
    // "The". "The The" keeps both words, whereas "A" ends up with an empty key, which callers have
    // to expect.
    const std::pair<std::string, std::string> cases[] = {
        {"The The", "the the"},
        {"The Night Shift", "night shift"},
        {"A", ""},
        {"The Beatles", "beatles"},
        {"A Tribe Called Quest", "tribe called quest"},
        {"Theatre of Tragedy", "theatre of tragedy"},  // "the" inside a word stays
        {"Florence + The Machine", "florence + machine"},
        {"An Pierlé", "pierle"},
        {"  THE   Smiths ", "smiths"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(TextMatchNormalizer::matchKey(input), expected) << input;
}

TEST(TextMatchNormalizerTest, VersionDescriptors) {
    // A bare year is enough, but not any four digits: 1999 passes and 2100 does not. Surrounding
    // whitespace is ignored, and blank text is no descriptor.
    const std::pair<std::string, bool> cases[] = {
        {"Remastered 2009", true},
        {"2011 Remaster", true},
        {"Live", true},
        {"  live at Wembley\t", true},
        {"Radio Edit", true},
        {"Re-Mix", true},
        {"1999", true},
        {"2100", false},
        {"feat. Someone", false},
        {"Liveaboard", false},  // descriptor words stand as whole words
        {"Taken", false},
        {"", false},
        {" \t", false},
        {"Acoustic\n", true},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(TextMatchNormalizer::isVersionDescriptor(input), expected) << input;
}

TEST(TextMatchNormalizerTest, StrippingTrailingDescriptors) {
    // Descriptors are taken off from the end inwards, so removed lists the last one first: "Song
    // (2011 Remaster) - Live" gives "Live", then "2011 Remaster". Stripping never leaves an empty
    // base, which is why "(Live)" stays. The tail of 41 letters plus " live" is kept although it
    // contains a descriptor word.
    const struct {
        std::string input;
        std::string base;
        Strings removed;
    } cases[] = {
        {"Song (2011 Remaster) - Live", "Song", {"Live", "2011 Remaster"}},
        {"(Live)", "(Live)", {}},
        {"  (Live) ", "  (Live) ", {}},  // the input comes back exactly
        {"Song (feat. Someone)", "Song (feat. Someone)", {}},
        {"Song - " + std::string(41, 'x') + " live", "Song - " + std::string(41, 'x') + " live", {}},
        {"Heroes - 2017 Remaster", "Heroes", {"2017 Remaster"}},
        {"Wonderwall (Remastered) [Live]", "Wonderwall", {"Live", "Remastered"}},
        {"Hurt [Live)", "Hurt", {"Live"}},  // open and close need not be of one kind
        {"Enter Sandman – Live in Moscow", "Enter Sandman", {"Live in Moscow"}},
        {"One — Demo", "One", {"Demo"}},
        {"Song-Live", "Song-Live", {}},  // a dash needs spaces around it
        {"Song (Live) (feat. X)", "Song (Live) (feat. X)", {}},  // stops at the first non-descriptor
        {"  Yesterday  ", "Yesterday", {}},
        {"Live - Live", "Live", {"Live"}},
        {"Song ( Live )", "Song", {" Live "}},  // inner text kept as found
    };
    for (const auto& c : cases) {
        auto stripped = TextMatchNormalizer::strippingTrailingDescriptors(c.input);
        EXPECT_EQ(stripped.base, c.base) << c.input;
        EXPECT_EQ(stripped.removed, c.removed) << c.input;
    }
}

TEST(TextMatchNormalizerTest, EditionMarker) {
    // Markers match whole words: "2009 Remaster" yields "remaster", while "Remastered" yields
    // nothing.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"Song (Remastered)", std::nullopt},
        {"Song - Live at the Arena", "live"},
        {"Song (2009 Remaster)", "remaster"},
        {"Song (Acoustic) - Live", "live"},  // "live" comes first in the marker table
        {"Song (Radio Edit)", "radio edit"},
        {"Song", std::nullopt},
        {"Song (Clean Version)", "clean"},
    };
    for (const auto& [input, marker] : cases) {
        // The view points into the table row, which outlives the call. An absent input stays
        // absent and does not become an empty text.
        std::optional<std::string_view> view;
        if (input) view = *input;
        EXPECT_EQ(TextMatchNormalizer::editionMarker(view), marker) << input.value_or("<absent>");
    }
}

TEST(TextMatchNormalizerTest, JunkText) {
    // Fewer than three characters count as junk, measured as a reader sees them: "é" written as a
    // letter plus a combining mark is one. A junk word may also stand inside a longer text, as in
    // "Good News".
    const std::pair<std::string, bool> cases[] = {
        {"ab", true},
        {"N/A", true},
        {"Good News", true},
        {"Blue Morning", false},
        {"Radio", true},
        {"UNDEFINED", true},
        {"www.radio357.pl", true},
        {"Reklama", true},
        {"Now Playing: Stuff", true},
        {"Listen Live on 98.1", true},
        {"Unknown Artist - Track 1", true},
        {"Dua Lipa Levitating", false},
        {"Björk", false},
        {"日本語", false},  // three characters
        {"e\u0301e\u0301", true},  // two characters, four code points
        {"Newśroom", false},      // an accented letter is not its base letter
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(TextMatchNormalizer::isJunkText(input), expected) << input;
}

TEST(TextMatchNormalizerTest, AcronymExpressionIsSharedAndFixed) {
    // Equal addresses show that both calls return the same object, so the expression is not built
    // anew per call.
    EXPECT_EQ(&TextMatchNormalizer::acronymExpression(), &TextMatchNormalizer::acronymExpression());
    // In "U.S.A." the group takes "U." and "S.", then "A" and the optional last period follow.
    // "Dr." does not match because its first letter has no period after it.
    EXPECT_EQ(TextMatchNormalizer::acronymExpression().pattern(), "(?i)\\b(?:[a-z]\\.)+[a-z]\\.?");
}

}  // namespace
}  // namespace tavelo
