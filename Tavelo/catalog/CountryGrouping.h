#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// Countries and continents from the system's region data (ICU), named in the
// user's language: no country table is stored. The two lists are built once per
// process; the queries restrict them to the codes a catalog holds.
struct CountryGrouping {
    struct Country {
        std::string code;  // upper-case two-letter region code
        std::string name;
        const std::string& id() const { return code; }
        friend bool operator==(const Country&, const Country&) = default;
    };
    struct Continent {
        std::string identifier;  // UN M49 area code, or "ZZ"
        std::string emoji;
        std::string name;
        std::vector<Country> countries;
        const std::string& id() const { return identifier; }
        friend bool operator==(const Continent& a, const Continent& b) { return a.identifier == b.identifier; }
    };
    using Available = std::optional<std::set<std::string>>;

    // In the locale in force at first use.
    static const std::vector<Continent>& allContinents();
    static const std::vector<Country>& allCountries();

    static std::vector<Continent> continents(const Available& available);
    static std::vector<Country> countries(const Available& available);
    // Names containing the text (spaces and tabs trimmed), ignoring case; codes are not searched.
    static std::vector<Country> searchCountries(std::string_view text, const Available& available);

    // The same lists for a given locale ("de_DE"); the user's locale when empty.
    static std::vector<Continent> buildContinents(std::string_view localeId);
    static std::vector<Country> buildCountries(const std::vector<Continent>& continents, std::string_view localeId);
    static std::string continentEmoji(std::string_view identifier);
};

}  // namespace tavelo
