/*
 * Checks a Unicode-aware regex wrapper over UTF-8 strings, whose offsets count bytes rather than
 * characters. The earlier tests cover searching, groups, whole-text matching, replacement and
 * escaping, then bad patterns, which compile reports as an empty result and the constructor by
 * throwing. The last two are about lifetime and sharing: many short-lived patterns beside a
 * long-lived one, and copies used by several threads at once.
 */
#include "Platform/text/Regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavelo::text {
namespace {

TEST(RegexTest, FindTable) {
    // An absent match and an empty one are different results: "x" finds nothing in an empty text,
    // while "^$" matches it with "".
    const struct {
        std::string pattern;
        bool caseInsensitive;
        std::string text;
        std::optional<std::string> match;
    } cases[] = {
        {"\\d+", false, "Stream 128 kbps", "128"},
        {"\\bby\\b", false, "Stand By Me", std::nullopt},
        {"\\bby\\b", true, "Stand By Me", "By"},
        {"\\s+", false, "a\u00a0\u2003b", "\u00a0\u2003"},  // \s is Unicode-aware
        {"\\bcaf\u00e9\\b", false, "le caf\u00e9 noir", "caf\u00e9"},
        {"[a-z]+", true, "ŁÓŹ city", "city"},
        {"(19|20)\\d{2}", false, "Remastered 2011", "2011"},
        {"x", false, "", std::nullopt},
        {"^$", false, "", ""},
    };
    for (const auto& c : cases) {
        Regex regex(c.pattern, {.caseInsensitive = c.caseInsensitive});
        auto match = regex.firstMatch(c.text);
        EXPECT_EQ(regex.contains(c.text), c.match.has_value()) << c.pattern << " in " << c.text;
        // Fatal, because *c.match below may be read only when both sides agree that there is a
        // match.
        ASSERT_EQ(match.has_value(), c.match.has_value()) << c.pattern << " in " << c.text;
        if (match) {
            EXPECT_EQ(match->text(), *c.match) << c.pattern;
        }
    }
}

TEST(RegexTest, GroupsAndByteOffsets) {
    Regex regex("([\\(\\[])([^\\)\\]]*)[\\)\\]](x)?");
    auto match = regex.firstMatch("Zoë (Live)");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->begin(), 5u);  // "Zoë " is five bytes
    // The end is one past the last byte: 5 plus the six bytes of "(Live)".
    EXPECT_EQ(match->end(), 11u);
    EXPECT_EQ(match->group(1), "(");
    EXPECT_EQ(match->group(2), "Live");
    EXPECT_EQ(match->group(3), std::nullopt);  // took no part
    EXPECT_EQ(match->group(9), std::nullopt);  // no such group
    // The whole match is not counted as a group.
    EXPECT_EQ(regex.groupCount(), 3u);

    auto all = Regex("\\d+").allMatches("é1 ü22 333");
    ASSERT_EQ(all.size(), 3u);
    // é takes bytes 0 and 1, "1" byte 2, the space byte 3 and ü bytes 4 and 5, so "22" begins at
    // 6.
    EXPECT_EQ(all[1].begin(), 6u);
    EXPECT_EQ(all[1].text(), "22");
    EXPECT_EQ(all[2].text(), "333");
}

TEST(RegexTest, WholeMatchAndReplace) {
    EXPECT_TRUE(Regex("[a-z]+").matches("abc"));
    EXPECT_FALSE(Regex("[a-z]+").matches("abc1"));
    // Each run becomes one space, at the ends too: this collapses white space but does not trim
    // it.
    EXPECT_EQ(Regex("\\s+").replacingAll(" Made  in\t\nUSA ", " "), " Made in USA ");
    EXPECT_EQ(Regex("[^a-z0-9]+").replacingAll("sunny radio 98.1 fm!", ""), "sunnyradio981fm");
    EXPECT_EQ(Regex("(\\w+) - (\\w+)").replacingAll("Artist - Title", "$2 by $1"), "Title by Artist");
    EXPECT_EQ(Regex("x").replacingAll("aáx", "é"), "aáé");
    EXPECT_EQ(Regex("z").replacingAll("abc", "-"), "abc");
}

TEST(RegexTest, EscapingLiteralsAndTemplates) {
    std::string literal = "re-mix (a.b*c) $1 \\ [x]+?";
    Regex regex("^" + Regex::escapedPattern(literal) + "$");
    EXPECT_TRUE(regex.matches(literal));
    // Left unescaped, a.b*c would accept aXbbc; escaped, the dot and the star stand for
    // themselves.
    EXPECT_FALSE(regex.contains("re-mix (aXbbc) $1 \\ [x]+?"));
    // Without escapedTemplate the "$1" would be read as a group reference, as in the "$2 by $1"
    // template above.
    EXPECT_EQ(Regex("X").replacingAll("aXb", Regex::escapedTemplate("$1\\n")), "a$1\\nb");
}

TEST(RegexTest, InvalidPatterns) {
    EXPECT_FALSE(Regex::compile("(unclosed"));
    EXPECT_FALSE(Regex::compile("[z-a]"));
    EXPECT_TRUE(Regex::compile("(?i)\\b(?:[a-z]\\.)+[a-z]\\.?"));
    EXPECT_THROW(Regex("*"), std::invalid_argument);
}

TEST(RegexTest, IllFormedUtf8IsSearchedSafely) {
    // The literal is split because "\xfeb" would be read as one longer hex escape. Each stray byte
    // counts as one, so a, two bytes, b and a space put "12" at 5.
    std::string text = "a\xff\xfe" "b 12";
    auto match = Regex("\\d+").firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->begin(), 5u);
    EXPECT_EQ(text.substr(match->begin(), 2), "12");
}

TEST(RegexTest, PatternsMadeAndDroppedInALoopEachAnswerForThemselves) {
    const Regex digits("\\d+");
    for (int i = 0; i < 200; ++i) {
        std::string word = "w" + std::to_string(i);
        auto regex = Regex::compile("\\b" + word + "\\b");
        ASSERT_TRUE(regex);
        EXPECT_TRUE(regex->contains("x " + word + " y")) << word;
        // For i = 5 the pattern \bw5\b must not be found in "w1005"; an answer left over from
        // another pattern would show up here or in the line above.
        EXPECT_FALSE(regex->contains("x w" + std::to_string(i + 1000) + " y")) << word;
        EXPECT_EQ(digits.firstMatch("abc " + std::to_string(i))->text(), std::to_string(i));
    }
}

TEST(RegexTest, OneCompiledPatternSharedAcrossThreads) {
    const Regex shared("\\b(\\w+)\\s*-\\s*(\\w+)\\b", {.caseInsensitive = true});
    std::vector<std::thread> threads;
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value since the loop goes on changing it. Each thread writes its own
        // element of hits, which is sized beforehand, so no lock is needed.
        threads.emplace_back([&, t] {
            Regex copy = shared;  // copies share the compiled pattern
            for (int i = 0; i < 500; ++i) {
                auto match = copy.firstMatch("Artist" + std::to_string(i) + " - Title");
                if (match && match->group(2) == "Title") ++hits[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : hits) EXPECT_EQ(count, 500);
}

}  // namespace
}  // namespace tavelo::text
