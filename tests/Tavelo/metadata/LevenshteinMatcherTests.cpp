/*
 * Checks how two artist or title texts are compared, from splitting them into tokens up to the
 * yes-or-no match. The cases show isMatch accepting a pair either because the tokens of one text
 * are contained in the other or because the similarity reaches the threshold. Empty or absent text
 * is refused, although two empty texts have similarity 1. The last test gives the same calls very
 * long texts to hold them to the size bound.
 */
#include "Tavelo/metadata/LevenshteinMatcher.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using Strings = std::vector<std::string>;

TEST(LevenshteinMatcherTest, Tokens) {
    EXPECT_EQ(LevenshteinMatcher::tokens("rock/pop live"), (Strings{"rock", "pop", "live"}));
    EXPECT_EQ(LevenshteinMatcher::tokens("AC/DC -- T.N.T. (1975)"), (Strings{"AC", "DC", "T", "N", "T", "1975"}));
    // Letters and number characters stay inside a token, so ë and ½ survive, while the apostrophe
    // splits "Zoë's" in two.
    EXPECT_EQ(LevenshteinMatcher::tokens("Zoë's café½ 2"), (Strings{"Zoë", "s", "café½", "2"}));
    EXPECT_EQ(LevenshteinMatcher::tokens("up up"), (Strings{"up", "up"}));
    EXPECT_TRUE(LevenshteinMatcher::tokens(" -/- ").empty());
}

TEST(LevenshteinMatcherTest, TokensContained) {
    const struct {
        std::string a, b;
        bool contained;
    } cases[] = {
        {"love", "love song", true},
        {"love song", "love", true},  // the shorter list may be either
        {"up", "up up down", false},  // shorter than 4 characters
        {"song love", "love song", true},
        {"love song", "love story", false},
        {"", "love", false},
        {"cafe\u0301 del mar", "café del mar remix", true},  // canonical equivalence
        {"abc def", "abc", false},                              // "abc" too short
    };
    for (const auto& c : cases)
        EXPECT_EQ(LevenshteinMatcher::tokensContained(c.a, c.b), c.contained) << c.a << " / " << c.b;
}

TEST(LevenshteinMatcherTest, EditDistanceCountsCharacters) {
    EXPECT_EQ(LevenshteinMatcher::editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(LevenshteinMatcher::editDistance("", "abc"), 3u);
    EXPECT_EQ(LevenshteinMatcher::editDistance("", ""), 0u);
    // The ï takes two bytes in UTF-8 but costs one edit, so the distance is not a byte count.
    EXPECT_EQ(LevenshteinMatcher::editDistance("naïve", "naive"), 1u);
    EXPECT_EQ(LevenshteinMatcher::editDistance("nai\u0308ve", "na\u00efve"), 0u);
}

TEST(LevenshteinMatcherTest, Similarity) {
    LevenshteinMatcher matcher;
    // Similarity is 1 minus the distance over the longer key's length: "up" against "up up down"
    // needs 8 edits in 10 characters, which gives 0.2.
    const struct {
        std::string a, b;
        double similarity;
    } cases[] = {
        {"", "", 1.0},
        {"The", "A", 1.0},  // both keys empty
        {"Abc", "", 0.0},
        {"up", "Up Up Down", 0.2},
        {"Café Olé", "cafe ole", 1.0},
        {"The Beatles", "Beatles", 1.0},
        {"Kitten", "Sitting", 1.0 - 3.0 / 7.0},
        {"U.S.A. for Africa", "USA For Africa", 1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(matcher.similarity(c.a, c.b), c.similarity) << c.a << " / " << c.b;
}

TEST(LevenshteinMatcherTest, IsMatch) {
    LevenshteinMatcher matcher(0.5);
    EXPECT_EQ(matcher.threshold, 0.5);
    // "Love" against "Love Song" is 5 edits in 9 characters, about 0.44 and under the threshold,
    // so that match has to come from token containment.
    const struct {
        std::string a;
        std::optional<std::string> b;
        bool match;
    } cases[] = {
        {"Anything", std::nullopt, false},
        {"", "", false},
        {"A", "The", true},
        {"Love", "Love Song", true},
        {"Up", "Up Up Down", false},
        {"Dua Lipa", "Dua Lipa & DaBaby", true},
        {"Bohemian Rhapsody", "Bohemian Rhapsody - Remastered 2011", true},
        {"Bohemian Rhapsody", "Bohemian Rapsody", true},  // similarity 0.94
        {"Metallica", "Megadeth", false},
        {"Sigur Rós", "Sigur Ros", true},
    };
    for (const auto& c : cases) {
        // The view borrows the string in the table, which outlives the loop, and an absent b stays
        // distinct from an empty one.
        std::optional<std::string_view> b;
        if (c.b) b = *c.b;
        EXPECT_EQ(matcher.isMatch(c.a, b), c.match) << c.a << " / " << c.b.value_or("<absent>");
    }
    // Binding the temporary to a const reference keeps it alive until the test ends. One edit in
    // 17 characters gives 0.94, which misses 0.99.
    const StringMatcherProtocol& strict = LevenshteinMatcher(0.99);
    EXPECT_FALSE(strict.isMatch("Bohemian Rhapsody", "Bohemian Rapsody"));
}

// Hostile texts (long runs, long words) come back with an answer; the quadratic
// steps read a bounded prefix.
TEST(LevenshteinMatcherTest, LongInputsAreBounded) {
    std::string spaces(200000, ' ');
    std::string hostile = "x" + spaces + "(" + std::string(200000, 'a') + " - by" + spaces + "y";
    LevenshteinMatcher matcher;
    EXPECT_DOUBLE_EQ(matcher.similarity(hostile, hostile), 1.0);
    EXPECT_FALSE(matcher.isMatch(hostile, "Song"));
    EXPECT_LE(TextMatchNormalizer::normalize(hostile).size(), maxMatchedTextBytes);

    auto stripped = TextMatchNormalizer::strippingTrailingDescriptors(hostile + " (Live)");
    // The 7 extra bytes are " (Live)": a text this long comes back whole, with its descriptor
    // still attached.
    EXPECT_EQ(stripped.base.size(), hostile.size() + 7);
    EXPECT_TRUE(stripped.removed.empty());

    std::string longTitle(maxMatchedTextBytes, 'a');
    std::string longer = longTitle + "bbbb";
    EXPECT_DOUBLE_EQ(matcher.similarity(longer, longTitle), 1.0);  // compared up to the bound
}

}  // namespace
}  // namespace tavelo
