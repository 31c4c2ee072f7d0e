#include "Tavelo/catalog/CatalogPresentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace tavelo::catalogview {
namespace {

TEST(CatalogPresentation, FaceOrder) {
    EXPECT_EQ(face(true, false, true), Face::preparing);
    EXPECT_EQ(face(false, false, false), Face::working);  // results listed, file gone
    EXPECT_EQ(face(true, true, true), Face::countryPrompt);
    EXPECT_EQ(face(true, true, false), Face::working);
    // Not yet known whether the prompt is due: neither page while nothing is listed.
    EXPECT_EQ(face(true, true, std::nullopt), Face::deciding);
    EXPECT_EQ(face(true, false, std::nullopt), Face::preparing);
    EXPECT_EQ(face(false, true, std::nullopt), Face::working);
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

// A result row: a click plays only a usable stream, in the catalog's context,
// restarting a station already playing; its menu follows the favorite.
TEST(CatalogPresentation, ResultRowCommandsAndMenu) {
    Station playable;
    playable.name = "Jazz";
    playable.streamURL = "http://127.0.0.1:1/jazz";
    const auto command = playCommand(playable);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->source, PlaybackCommandSource::userInterface);
    ASSERT_TRUE(command->action.station());
    EXPECT_EQ(command->action.station()->streamURL, playable.streamURL);
    EXPECT_EQ(command->context.activeContext(), ActiveContext::catalog);
    EXPECT_FALSE(command->force);
    EXPECT_EQ(command->currentBehavior, CurrentStationSelectionBehavior::restartPlayback);
    EXPECT_FALSE(command->openPlayer);
    Station blank = playable;
    blank.streamURL = "  \t ";
    EXPECT_FALSE(playCommand(blank));

    for (const bool favorite : {false, true}) {
        int toggles = 0, reports = 0;
        const auto menu = resultRowMenu(favorite, [&] { ++toggles; }, [&] { ++reports; });
        ASSERT_EQ(menu.size(), 3u);
        EXPECT_EQ(menu[0].title, favorite ? "Remove from Favorites" : "Add to Favorites");
        EXPECT_EQ(menu[1].kind, ui::MenuNode::Kind::separator);
        EXPECT_EQ(menu[2].title, "Report Stream");
        EXPECT_EQ(menu[2].icon, "exclamationmark.triangle");
        menu[0].action();
        menu[2].action();
        EXPECT_EQ(toggles, 1);
        EXPECT_EQ(reports, 1);
    }
}

TEST(CatalogPresentation, PickerOffersTheUsersRegionOnlyWhenTheCatalogListsIt) {
    using Codes = CountryGrouping::Available;
    struct Case {
        std::optional<std::string> user;
        Codes codes;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases{
        {"DE", std::set<std::string>{"DE", "FR"}, "DE"},
        {"DE", std::nullopt, std::nullopt},
        {"DE", std::set<std::string>{"FR"}, std::nullopt},
        {"de", std::set<std::string>{"DE"}, std::nullopt},  // exact text
        {std::nullopt, std::set<std::string>{"DE"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pickerMyRegion(c.user, c.codes), c.want) << c.user.value_or("-");
}

// The picker's rows, one token each: A any country, M my region, [header],
// C continent, c country, N "No matches"; * marked, > chevron, _ empty chevron frame.
std::string tokens(const PickerContent& content) {
    std::string out = content.showsBack ? "<back> " : "";
    for (const auto& row : content.rows) {
        switch (row.kind) {
            case PickerRowKind::anyCountry: out += "A"; break;
            case PickerRowKind::myRegion: out += "M(" + row.code + ")"; break;
            case PickerRowKind::header: out += "[" + row.label + "]"; break;
            case PickerRowKind::continent: out += "C(" + row.code + ")"; break;
            case PickerRowKind::country: out += "c(" + row.code + ")"; break;
            case PickerRowKind::noMatches: out += "N"; break;
        }
        if (row.marked) out += "*";
        if (row.chevron == PickerChevron::shown) out += ">";
        if (row.chevron == PickerChevron::empty) out += "_";
        out += " ";
    }
    return out;
}

// The offered countries in their list order (by name in the user's language).
std::string flat(const CountryGrouping::Available& codes, const std::string& marked, const char* chevron) {
    std::string out;
    for (const auto& c : CountryGrouping::countries(codes))
        out += "c(" + c.code + ")" + (c.code == marked ? "*" : "") + chevron + " ";
    return out;
}

std::string lowerFragment(const std::string& name) {
    std::string lower = name.substr(1, 4);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
}

TEST(CatalogPresentation, PickerContentEdgeCases) {
    // One country per continent: Europe, Asia, the Americas, in the grouping's order.
    const CountryGrouping::Available three = std::set<std::string>{"DE", "JP", "BR"};
    const CountryGrouping::Available none = std::set<std::string>{};
    const std::string germany = lowerFragment(regionDisplayName("DE"));
    const auto europe = CountryGrouping::continents(three).front();
    ASSERT_EQ(europe.identifier, "150");
    const std::string europeHeader = "[" + europe.emoji + " " + europe.name + "]";
    struct Case {
        const char* name;
        PickerInputs in;
        std::string want;
    };
    const std::vector<Case> cases{
        {"browse", {.codes = three}, "A*_ [Browse by Continent] C(150)> C(142)> C(019)> "},
        {"not searchable, no region: only the countries",
         {.searchable = false, .codes = three},
         "[Countries] " + flat(three, "", "_")},
        {"not searchable, my region: the top holds only it",
         {.searchable = false, .myRegion = "DE", .codes = three},
         "M(DE)_ [Countries] " + flat(three, "", "_")},
        {"no codes offered", {.codes = none}, "A*_ [Browse by Continent] "},
        {"no codes offered, a search", {.codes = none, .query = "a"}, "A*_ [Results] N "},
        {"blanks list every offered country", {.codes = three, .query = "  "}, "A*_ [Results] " + flat(three, "", "")},
        {"codes are not searched", {.codes = three, .query = "jp"}, "A*_ [Results] N "},
        {"a name is searched", {.codes = three, .query = germany}, "A*_ [Results] c(DE) "},
        {"the top stays above the results",
         {.myRegion = "DE", .codes = three, .query = germany},
         "A*_ M(DE)_ [Results] c(DE) "},
        {"a selection not offered marks nothing",
         {.selection = "FR", .myRegion = "DE", .codes = three},
         "A_ M(DE)_ [Browse by Continent] C(150)> C(142)> C(019)> "},
        {"my region selected: its row, its continent",
         {.selection = "DE", .myRegion = "DE", .codes = three},
         "A_ M(DE)*_ [Browse by Continent] C(150)*> C(142)> C(019)> "},
        {"my region selected: its country in the results",
         {.selection = "DE", .myRegion = "DE", .codes = three, .query = germany},
         "A_ M(DE)*_ [Results] c(DE)* "},
        {"my region selected: its country in the countries",
         {.searchable = false, .selection = "DE", .myRegion = "DE", .codes = three},
         "M(DE)*_ [Countries] " + flat(three, "DE", "_")},
        {"my region selected: its country in its open continent",
         {.selection = "DE", .myRegion = "DE", .codes = three, .openContinent = "150"},
         "<back> " + europeHeader + " c(DE)* "},
        {"selection compared as exact text", {.selection = "de", .codes = three, .openContinent = "150"},
         "<back> " + europeHeader + " c(DE) "},
        {"a query over an open continent shows the results", {.codes = three, .query = "jp", .openContinent = "150"},
         "A*_ [Results] N "},
        {"every continent when no codes are known", {.codes = std::nullopt, .openContinent = "150"},
         "<back> [" + europe.emoji + " " + europe.name + "] " + [] {
             std::string out;
             const auto continents = CountryGrouping::continents(std::nullopt);
             for (const auto& c : continents.front().countries) out += "c(" + c.code + ") ";
             return out;
         }()},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(pickerContent(c.in)), c.want) << c.name;

    // Every continent and country of the grouping when the codes are absent.
    const auto all = pickerContent({});
    EXPECT_EQ(all.rows.size(), 2 + CountryGrouping::allContinents().size());
    EXPECT_EQ(pickerContent({.searchable = false}).rows.size(), 1 + CountryGrouping::allCountries().size());
    EXPECT_FALSE(all.showsClear);
    EXPECT_TRUE(pickerContent({.query = " "}).showsClear);
}

TEST(CatalogPresentation, PickerRowsCommandsAndLabels) {
    const CountryGrouping::Available codes = std::set<std::string>{"DE", "XA"};
    // XA has no name in any locale: the my-region row shows the code.
    ASSERT_EQ(regionDisplayName("XA"), "XA");
    const auto content = pickerContent({.myRegion = "XA", .codes = codes});
    ASSERT_GE(content.rows.size(), 4u);
    const auto& any = content.rows[0];
    EXPECT_EQ(any.label, "\U0001F30D Any Country");
    EXPECT_EQ(any.command, (PickerCommand{PickerCommand::Kind::select, std::nullopt}));
    const auto& mine = content.rows[1];
    EXPECT_EQ(mine.label, "XA");
    EXPECT_EQ(mine.flag, flagEmoji("XA"));
    EXPECT_EQ(mine.command, (PickerCommand{PickerCommand::Kind::select, "XA"}));
    const auto continent = std::find_if(content.rows.begin(), content.rows.end(),
                                        [](const PickerRow& r) { return r.kind == PickerRowKind::continent; });
    ASSERT_NE(continent, content.rows.end());
    EXPECT_EQ(continent->command, (PickerCommand{PickerCommand::Kind::openContinent, "150"}));
    EXPECT_EQ(continent->flag, CountryGrouping::continentEmoji("150"));
    const auto open = pickerContent({.codes = codes, .openContinent = "150"});
    ASSERT_EQ(open.rows.size(), 2u);
    EXPECT_EQ(open.rows[1].command, (PickerCommand{PickerCommand::Kind::select, "DE"}));
    EXPECT_EQ(open.rows[1].flag, flagEmoji("DE"));
    EXPECT_EQ(open.rows[1].label, regionDisplayName("DE"));
    // Headers and the "No matches" line do nothing.
    EXPECT_EQ(open.rows[0].command.kind, PickerCommand::Kind::none);
    EXPECT_EQ(pickerContent({.codes = codes, .query = "zzzz"}).rows.back().command.kind, PickerCommand::Kind::none);
}

}  // namespace
}  // namespace tavelo::catalogview
