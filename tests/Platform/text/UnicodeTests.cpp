/*
 * Pins down the UTF-8 text helpers, from trimming, case mapping and normalization through grapheme
 * clusters and locale ordering to splitting, validation and decoding of character references. Most
 * tests walk a table and print the failing input. Sizes and limits are in bytes, while counting
 * and edit distance go by grapheme cluster, so one visible character may span many bytes.
 */
#include "Platform/text/Graphemes.h"
#include "Platform/text/LocalizedComparator.h"
#include "Platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::text {
namespace {

TEST(TrimTest, WhitespaceAndNewlinesVersusWhitespaceOnly) {
    struct Case {
        std::string input, both, spacesOnly;
    };
    // The narrower trim takes tabs and Unicode spaces such as U+00A0 but stops at a line break: "
    // \t\n " leaves "\n", and "\r\n Title \n" is unchanged because both of its ends are line
    // breaks. U+2028, U+2029, U+0085 and U+000B count as line breaks here.
    const Case cases[] = {
        {"", "", ""},
        {" \t\n ", "", "\n"},
        {" \t abc \u00a0\u2003", "abc", "abc"},
        {"\r\n Title \n", "Title", "\r\n Title \n"},
        {"\u2028line\u2029", "line", "\u2028line\u2029"},
        {"\u0085x\u000b", "x", "\u0085x\u000b"},
        {"in  the middle", "in  the middle", "in  the middle"},
        {" \xff ", "\xff", "\xff"},  // ill-formed bytes are kept, not trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.input), c.both) << c.input;
        EXPECT_EQ(trimmedWhitespace(c.input), c.spacesOnly) << c.input;
    }
}

TEST(CaseTest, DefaultLowercaseMapping) {
    // The mapping is neither per character nor length-preserving: Σ becomes σ at the start of ΣΑΣ
    // but ς at its end, and İ turns into two code points.
    const std::pair<std::string, std::string> cases[] = {
        {"LOUD Mix 2", "loud mix 2"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"ZAŻÓŁĆ", "zażółć"},
        {"ΣΑΣ", "σας"},             // final sigma
        {"İstanbul", "i\u0307stanbul"},  // no Turkish tailoring
        {"ẞ", "ß"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(lowercased(input), expected) << input;
}

TEST(FoldingTest, RemovesDiacriticsKeepsCaseAndBaseLetters) {
    // Both spellings of é fold alike: the composed letter and e with U+0301 each end as a plain e.
    const std::pair<std::string, std::string> cases[] = {
        {"Café Olé", "Cafe Ole"},
        {"Cafe\u0301", "Cafe"},
        {"ÅNGSTRÖM", "ANGSTROM"},
        {"Łódź", "Łodz"},  // Ł has no decomposition
        {"Sigur Rós", "Sigur Ros"},
        {"한국어", "한국어"},  // Hangul decomposes but has no marks; it is recomposed
        {"ﬁ", "ﬁ"},      // compatibility forms stay
        {"plain", "plain"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(foldingDiacritics(input), expected) << input;
}

TEST(NormalizationTest, CanonicalEquivalence) {
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(nfd("\u00e9"), "e\u0301");
    // Equality goes by canonical form, not by bytes. U+0323 has a lower combining class than
    // U+0307, so both orders of the two marks settle with U+0323 first.
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"caf\u00e9", "cafe\u0301", true},
        {"\u212b", "\u00c5", true},  // angstrom sign and A with ring
        {"q\u0323\u0307", "q\u0307\u0323", true},  // marks reordered canonically
        {"ﬁ", "fi", false},           // only compatibility-equivalent
        {"Abc", "abc", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(GraphemeTest, CountsUserPerceivedCharacters) {
    // Regional indicators pair up, so four of them make two flags. The family is three emoji held
    // together by joiners and counts once; CR LF is one cluster, which makes "a\r\nb" three.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},
        {"\r\n", 1},
        {"a\r\nb", 3},
        {"🇵🇱🇩🇪", 2},
        {"👨‍👩‍👧", 1},
        {"\u1100\u1161\u11a8", 1},  // conjoining jamo
        {"Zoë ♫", 5},
    };
    for (const auto& [input, count] : cases) EXPECT_EQ(graphemeCount(input), count) << input;
    EXPECT_EQ(graphemeClusters("ae\u0301🇵🇱"), (std::vector<std::string>{"a", "e\u0301", "🇵🇱"}));
}

TEST(GraphemeTest, EditDistanceOverClusters) {
    // An edit inserts, deletes or replaces one whole cluster. Dropping the family emoji costs 1
    // however many code points it has, CR LF against LF is one replacement, and a swap such as
    // "ab" to "ba" costs 2 because there is no transposition.
    const struct {
        std::string a, b;
        std::size_t distance;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"kitten", "sitting", 3},
        {"flaw", "lawn", 2},
        {"caf\u00e9", "cafe\u0301", 0},  // canonically equal clusters
        {"cafe", "caf\u00e9", 1},
        {"👨‍👩‍👧x", "x", 1},
        {"🇵🇱", "🇩🇪", 1},
        {"a\r\nb", "a\nb", 1},
        {"ab", "ba", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeEditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        // The distance must not depend on the order of the arguments.
        EXPECT_EQ(graphemeEditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(GraphemeTest, TruncationEndsOnABoundary) {
    const struct {
        std::string input;
        std::size_t maxBytes;
        std::string expected;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\u00e9", 2, "a"},        // never half a code point
        {"ae\u0301x", 3, "a"},      // never half a cluster
        {"e\u0301\u0302x", 2, "e"},  // a cluster over the limit falls back to a code point
        {"🇵🇱🇩🇪", 9, "🇵🇱"},
        {"\xff\xfe abc", 3, "\xff\xfe "},
    };
    for (const auto& c : cases) EXPECT_EQ(truncatedToBytes(c.input, c.maxBytes), c.expected) << c.input;
}

TEST(LocalizedComparatorTest, NumericAwareLocaleOrdering) {
    LocalizedComparator english("en");
    std::vector<std::string> names = {"Stream 10", "stream 3", "Stream 2", "Émission", "Zebra", "apple", "Apple", "eagle"};
    // The comparator itself serves as the less-than predicate, so it has to give a strict
    // ordering.
    std::sort(names.begin(), names.end(), english);
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "Apple", "eagle", "Émission", "Stream 2", "stream 3",
                                               "Stream 10", "Zebra"}));
    // Digit runs compare by value: 2 comes before 10, though character by character "1" would sort
    // before "2". In the next pair 9 against 10 decides before the letters b and a are looked at.
    EXPECT_LT(english.compare("Stream 2", "Stream 10"), 0);
    EXPECT_LT(english.compare("Track 9b", "Track 10a"), 0);
    EXPECT_LT(english.compare("apple", "Banana"), 0);
    EXPECT_LT(english.compare("eagle", "Émission"), 0);
    EXPECT_LT(english.compare("Émission", "fable"), 0);
    EXPECT_EQ(english.compare("Stream 2", "Stream 2"), 0);
    // If this were 0, the order of the two in the sorted list above would be unspecified.
    EXPECT_NE(english.compare("apple", "Apple"), 0);  // case breaks the tie
    EXPECT_LT(localizedStandardCompare("Stream 2", "Stream 10"), 0);

    LocalizedComparator swedish("sv");
    EXPECT_GT(swedish.compare("Ö", "Z"), 0);  // Swedish sorts Ö after Z
    // In English Ö sorts as an accented O, so the same pair comes out the other way round.
    EXPECT_LT(english.compare("Ö", "Z"), 0);
}

TEST(UnicodeSplit, SplitsAtSeparatorsAndKeepsIllFormedBytesInTheirPiece) {
    // The predicate marks separators, one code point at a time. Runs of them yield no empty
    // pieces, so two spaces give an empty list, and an ill-formed byte stays with its piece
    // instead of splitting it.
    const auto notAlphanumeric = [](char32_t c) { return !isAlphanumeric(c); };
    struct Case {
        std::string text;
        std::vector<std::string_view> pieces;
    };
    const std::vector<Case> cases{
        {"80's", {"80", "s"}},
        {"  ", {}},
        {"Łódź-Jazz", {"Łódź", "Jazz"}},
        {"e\u0301t\u00e9", {"e\u0301t\u00e9"}},  // marks belong to the word
        {"\u6771\u4eac FM", {"\u6771\u4eac", "FM"}},
        {std::string("a\xff b"), {"a\xff", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitBy(c.text, notAlphanumeric), c.pieces) << c.text;
    EXPECT_FALSE(containsAlphanumeric("--!? \u2014"));
    // Digits of other scripts count: U+0661 is the Arabic-Indic digit one.
    EXPECT_TRUE(containsAlphanumeric("!\u0661"));
    EXPECT_EQ(trimmedBy("((jazz)).", [](char32_t c) { return c == U'(' || c == U')' || c == U'.'; }), "jazz");
}

}  // namespace
}  // namespace tavelo::text

TEST(Unicode, ValidUtf8RejectsOverlongSurrogateAndOutOfRangeForms) {
    EXPECT_TRUE(tavelo::text::isValidUtf8("#EXTM3U \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"));
    // Checking lead and continuation bits alone would let the overlong, surrogate and out-of-range
    // forms through, so the decoded value has to be checked as well. Cut-off sequences and stray
    // continuation bytes fail too.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80",
                            "\xFF", "a\x80"}) {
        EXPECT_FALSE(tavelo::text::isValidUtf8(bad)) << bad;
    }
}

TEST(Unicode, Latin1FallbackOnlyForTextsThatAreNotUtf8) {
    EXPECT_EQ(tavelo::text::latin1ToUtf8("Caf\xe9"), "Caf\xc3\xa9");
    EXPECT_EQ(tavelo::text::utf8OrLatin1("Caf\xe9"), "Caf\xc3\xa9");
    // Text that is already UTF-8 passes unchanged; converting it again would turn each byte of the
    // é into a character of its own.
    EXPECT_EQ(tavelo::text::utf8OrLatin1("Caf\xc3\xa9"), "Caf\xc3\xa9");
}

TEST(Unicode, ProtocolTrimsKeepWhatTheirFieldsMayHold) {
    // The space before "\r\n" stays, since trimming from the end stops at the line feed.
    EXPECT_EQ(tavelo::text::trimmedSpacesAndTabs(" \tvalue \r\n"), "value \r\n");
    EXPECT_EQ(tavelo::text::trimmedAsciiWhitespace("\r\n value\t\r\n"), "value");
    EXPECT_EQ(tavelo::text::trimmedAsciiWhitespace(" \t "), "");
}

TEST(Unicode, NumericCharacterReferencesAreDecodedAndInvalidOnesKept) {
    // Whatever does not decode is copied through unchanged, named references such as "&amp;"
    // included. Leading zeros are allowed, so 0065 is "A". The largest code point, 0x10FFFF, is
    // accepted, and 1114112, one more, is not; the twenty-digit number exceeds 64 bits and must
    // not wrap round into a valid value. 57343 is 0xDFFF, the last surrogate.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"M\u00fcller &#8211; Sommerlied", "M\u00fcller \u2013 Sommerlied"},
        {"&#1050;&#1080;&#1085;&#1086;", "\u041a\u0438\u043d\u043e"},
        {"&#x2013;&#X2014;&#xd7;&#x1F3B5;", "\u2013\u2014\u00d7\U0001F3B5"},
        {"&#0065;&#x10FFFF;", "A\U0010FFFF"},
        {"Rock & Roll &&#38; more", "Rock & Roll && more"},  // a decoded "&" starts nothing
        {"&#;&#x;&#-1;&# 65;&#65 ;&amp;", "&#;&#x;&#-1;&# 65;&#65 ;&amp;"},
        {"&#0;&#x0;&#xD800;&#57343;", "&#0;&#x0;&#xD800;&#57343;"},  // zero and surrogates
        {"&#1114112;&#x110000;&#99999999999999999999;", "&#1114112;&#x110000;&#99999999999999999999;"},
        {"&#8211", "&#8211"},  // no semicolon
        {"&#8211 &#8211;", "&#8211 \u2013"},
        {"&#x12g;&", "&#x12g;&"},
        {"", ""},
    };
    for (const auto& [in, expected] : table)
        EXPECT_EQ(tavelo::text::decodingNumericCharacterReferences(in), expected) << in;
}
