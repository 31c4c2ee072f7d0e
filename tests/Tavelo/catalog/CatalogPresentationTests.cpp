#include "Tavelo/catalog/CatalogPresentation.h"

#include <gtest/gtest.h>

namespace tavelo::catalogview {
namespace {

TEST(CatalogPresentation, FaceOrder) {
    EXPECT_EQ(face(true, false, true), Face::preparing);
    EXPECT_EQ(face(false, false, false), Face::working);  // results listed, file gone
    EXPECT_EQ(face(true, true, true), Face::countryPrompt);
    EXPECT_EQ(face(true, true, false), Face::working);
}

TEST(CatalogPresentation, ResultsAreaRules) {
    struct Case {
        const char* text;
        bool country, empty, loading, error;
        ResultsArea want;
    };
    const std::vector<Case> cases{
        {"", false, true, false, false, ResultsArea::emptyPrompt},
        {"  \t ", false, true, false, false, ResultsArea::emptyPrompt},
        {"\n", false, true, false, false, ResultsArea::noResults},  // line breaks are not trimmed
        {"", true, true, false, false, ResultsArea::noResults},
        {"jazz", false, true, true, false, ResultsArea::loading},
        {"", false, true, true, false, ResultsArea::loading},
        {"jazz", false, true, false, true, ResultsArea::failed},
        {"jazz", false, false, true, true, ResultsArea::list},
        {"jazz", false, false, false, false, ResultsArea::list},
        {"jazz", false, true, false, false, ResultsArea::noResults},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resultsArea(c.text, c.country, c.empty, c.loading, c.error), c.want) << '"' << c.text << '"';
    }
    EXPECT_TRUE(showsClearButton("   "));
    EXPECT_FALSE(showsClearButton(""));
    EXPECT_EQ(trimmedSearchText(" \tjazz \n\t"), "jazz \n");
}

TEST(CatalogPresentation, FlagEmoji) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"de", "\U0001F1E9\U0001F1EA"}, {"DE", "\U0001F1E9\U0001F1EA"}, {"", "\U0001F30D"},
        {"A", "\U0001F30D"},            {"EUR", "\U0001F30D"},          {"gb", "\U0001F1EC\U0001F1E7"},
        {"ßx", "\U0001F30D"},  // upper-cases to three characters
    };
    for (const auto& [code, flag] : cases) EXPECT_EQ(flagEmoji(code), flag) << code;
}

TEST(CatalogPresentation, TheLastFiveRowsAskForMore) {
    for (int i = 0; i < 50; ++i) EXPECT_EQ(shouldLoadMore(i, 50), i >= 45) << i;
    EXPECT_FALSE(shouldLoadMore(-1, 50));
    EXPECT_FALSE(shouldLoadMore(50, 50));
    EXPECT_TRUE(shouldLoadMore(0, 3));
}

TEST(CatalogPresentation, AReportKeepsTheWholeNameInItsSubject) {
    const std::string link = reportLink("feedback@example.org", "Rock & Roll = Live", "https://s.example/a?b=1&c=2#x");
    EXPECT_EQ(link,
              "mailto:feedback@example.org?subject=Report%20Station%3A%20Rock%20%26%20Roll%20%3D%20Live"
              "&body=Station%3A%20Rock%20%26%20Roll%20%3D%20Live%0AURL%3A%20https%3A%2F%2Fs.example%2Fa%3Fb%3D1%26c%3D2"
              "%23x%0A%0AReason%3A");
    // Exactly two fields: the name's characters add none.
    EXPECT_EQ(std::count(link.begin(), link.end(), '&'), 1);
    EXPECT_EQ(std::count(link.begin(), link.end(), '='), 2);
}

TEST(CatalogPresentation, ShelfSteps) {
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("t" + std::to_string(i));
    struct Case {
        std::optional<std::string> anchor;
        int step;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases{
        {"t3", 4, "t7"}, {"t7", 4, "t10"}, {"t10", 4, "t10"}, {"t2", -4, "t1"},
        {"gone", 4, "t5"}, {std::nullopt, 4, "t5"}, {std::nullopt, -4, "t1"},
    };
    for (const auto& c : cases) EXPECT_EQ(stepShelf(ten, c.anchor, c.step), c.want) << c.anchor.value_or("-");
    EXPECT_EQ(stepShelf({}, std::nullopt, 4), std::nullopt);
    EXPECT_EQ(resetShelf({}), (Shelf{std::nullopt, true, true}));
    EXPECT_EQ(resetShelf({"a"}), (Shelf{"a", true, true}));
    EXPECT_EQ(resetShelf({"a", "b"}), (Shelf{"a", true, false}));
}

TEST(CatalogPresentation, ShelfEdges) {
    struct Case {
        double content, container, x;
        EdgeState want;
    };
    const std::vector<Case> cases{
        {300, 300, 0, {true, true}},    {340, 300, 0, {true, true}},   {341, 300, 0, {true, false}},
        {1000, 300, 40, {true, false}}, {1000, 300, 41, {false, false}}, {1000, 300, 660, {false, true}},
        {1000, 300, 659, {false, false}}, {1000, 300, 700, {false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(shelfEdgeState(c.content, c.container, c.x), c.want) << c.content << " " << c.x;
}

}  // namespace
}  // namespace tavelo::catalogview
