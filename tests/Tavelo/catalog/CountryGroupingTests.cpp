/*
 * Checks how countries are grouped by continent, named and sorted for a locale, and narrowed to
 * the codes a catalog offers, along with the locale-aware text comparison. The grouping tests
 * first build whole lists for English and German, then query with sets of codes and search text.
 * The comparison tests come last and show the case and accent rules that searching by name depends
 * on.
 */
#include "Tavelo/catalog/CountryGrouping.h"

#include "Platform/text/LocalizedComparator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavelo {
namespace {

// Points into the given list, so the result is valid only while that list lives; null if the
// identifier is absent.
const CountryGrouping::Continent* find(const std::vector<CountryGrouping::Continent>& list, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.identifier == id; });
    return it == list.end() ? nullptr : &*it;
}

// Empty if the code is missing, so a missing country fails a name comparison instead of crashing.
std::string nameOf(const std::vector<CountryGrouping::Country>& list, const std::string& code) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.code == code; });
    return it == list.end() ? "" : it->name;
}

TEST(CountryGrouping, ContinentsAndCountriesInTheLocale) {
    struct Case {
        std::string locale;
        std::string europe;
        std::string germany;
        std::string unitedStates;
    };
    for (const auto& c : {Case{"en_US", "Europe", "Germany", "United States"},
                          Case{"de_DE", "Europa", "Deutschland", "Vereinigte Staaten"}}) {
        const auto continents = CountryGrouping::buildContinents(c.locale);
        ASSERT_GE(continents.size(), 5u) << c.locale;
        // The known continents first, in their fixed order.
        std::vector<std::string> order;
        for (const auto& k : continents) order.push_back(k.identifier);
        // Only the first five are compared, so further groups may follow them.
        EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
                  (std::vector<std::string>{"150", "142", "019", "002", "009"}))
            << c.locale;
        const auto* europe = find(continents, "150");
        ASSERT_TRUE(europe);
        EXPECT_EQ(europe->name, c.europe);
        EXPECT_EQ(europe->emoji, "\U0001F30D");
        EXPECT_EQ(nameOf(europe->countries, "DE"), c.germany);
        // Sorted by the locale's own comparison; a bytewise order would put names with accented
        // initials in the wrong place.
        EXPECT_TRUE(std::is_sorted(europe->countries.begin(), europe->countries.end(), [&](const auto& a, const auto& b) {
            return text::localizedCaseInsensitiveCompare(a.name, b.name, c.locale) < 0;
        }));
        const auto countries = CountryGrouping::buildCountries(continents, c.locale);
        EXPECT_EQ(nameOf(countries, "US"), c.unitedStates);
        std::size_t total = 0;
        for (const auto& k : continents) {
            EXPECT_FALSE(k.countries.empty()) << k.identifier;
            total += k.countries.size();
            for (const auto& country : k.countries) EXPECT_EQ(country.code.size(), 2u) << country.code;
        }
        // The flat list is built from the continents, and equal totals show that its length
        // matches all the groups together.
        EXPECT_EQ(countries.size(), total);
        EXPECT_GT(total, 200u);
    }
}

// Nullopt means no restriction, while an empty set leaves nothing. Codes match in upper case only,
// so "de" and "fr" find no country.
TEST(CountryGrouping, QueriesRestrictToTheAvailableCodes) {
    const auto all = CountryGrouping::allCountries();
    EXPECT_TRUE(CountryGrouping::continents(std::set<std::string>{}).empty());
    EXPECT_TRUE(CountryGrouping::countries(std::set<std::string>{}).empty());
    EXPECT_TRUE(CountryGrouping::countries(std::set<std::string>{"de", "fr"}).empty());
    EXPECT_EQ(CountryGrouping::countries(std::nullopt), all);
    const std::set<std::string> some{"DE", "FR", "JP"};
    const auto continents = CountryGrouping::continents(some);
    // DE and FR share a continent and JP has another; continents left without countries are
    // omitted.
    ASSERT_EQ(continents.size(), 2u);
    EXPECT_EQ(continents[0].identifier, "150");
    EXPECT_EQ(continents[0].countries.size(), 2u);
    // Equal by identifier whatever the countries.
    EXPECT_EQ(continents[0], *find(CountryGrouping::allContinents(), "150"));
    EXPECT_EQ(CountryGrouping::countries(some).size(), 3u);

    const std::string germany = nameOf(all, "DE");
    ASSERT_FALSE(germany.empty());
    std::string lower = germany;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // With the name "Germany" the query is "erma" between blanks: it must be trimmed, match inside
    // the name and ignore case.
    const auto found = CountryGrouping::searchCountries(" \t" + lower.substr(1, 4) + " ", some);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, "DE");
    // Spaces trim to an empty query, which lists all three countries. A line break is not trimmed,
    // so it is searched for and matches none.
    EXPECT_EQ(CountryGrouping::searchCountries("   ", some).size(), 3u);
    EXPECT_TRUE(CountryGrouping::searchCountries("\n", some).empty());
}

// Case is folded beyond ASCII, so "ö" equals "Ö", but "ä" does not match "a". An empty needle is
// never contained, so a caller that wants a blank query to match everything has to handle it
// before this test.
TEST(LocalizedCaseInsensitive, IgnoresCaseButNotAccents) {
    EXPECT_EQ(text::localizedCaseInsensitiveCompare("österreich", "Österreich", "de_DE"), 0);
    EXPECT_LT(text::localizedCaseInsensitiveCompare("Österreich", "Peru", "de_DE"), 0);
    EXPECT_TRUE(text::localizedCaseInsensitiveContains("Deutschland", "SCHLAND", "de_DE"));
    EXPECT_FALSE(text::localizedCaseInsensitiveContains("Deutschland", "schländ", "de_DE"));
    EXPECT_FALSE(text::localizedCaseInsensitiveContains("Deutschland", "", "de_DE"));
}

}  // namespace
}  // namespace tavelo
