/*
 * Turns ICU's territory data into localized country lists, grouped by continent or flat, and
 * narrows them to the codes a catalog holds. buildContinents does the main work: it names each
 * two-letter territory, files it under its containing continent and sorts; buildCountries flattens
 * and re-sorts that result. allContinents and allCountries keep the lists for the default locale
 * in function-local statics, the second built from the first. Filtering and search copy from those
 * shared lists without altering them, so their results keep the sorted order.
 */
#include "Tavelo/catalog/CountryGrouping.h"

#include "Platform/text/LocalizedComparator.h"
#include "Platform/text/Unicode.h"

#include <unicode/uenum.h>
#include <unicode/uloc.h>
#include <unicode/uregion.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <map>

namespace tavelo {

namespace {

// Display order of the groups. A group whose key is not listed, such as ZZ, comes after these,
// ordered by name.
constexpr std::array<std::string_view, 6> kContinentOrder{"150", "142", "019", "002", "009", "010"};

// The locale's name of a region or area code; nothing when it has none.
std::optional<std::string> regionName(std::string_view code, const std::string& locale) {
    // ICU takes a locale ID rather than a bare region, so the code is joined to the undetermined
    // language: DE becomes und_DE. Three-digit area codes go the same way, which is how continents
    // get their names.
    const std::string tag = "und_" + std::string(code);
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayCountry(tag.c_str(), locale.c_str(), buffer, 256, &status);
    if (U_FAILURE(status) || length <= 0 || status == U_USING_DEFAULT_WARNING) return std::nullopt;
    std::string name;
    char utf8[1024];
    int32_t written = 0;
    UErrorCode convert = U_ZERO_ERROR;
    // A name of exactly 256 units fills the buffer with only a warning, hence the cap at 255;
    // longer ones have already failed above. 255 UTF-16 units need at most 765 bytes of UTF-8, so
    // the output fits.
    u_strToUTF8(utf8, sizeof utf8, &written, buffer, std::min(length, 255), &convert);
    if (U_FAILURE(convert)) return std::nullopt;
    name.assign(utf8, static_cast<std::size_t>(written));
    // ICU answers the code itself when it knows no name.
    if (name == code) return std::nullopt;
    return name;
}

std::string defaultLocale(std::string_view localeId) { return localeId.empty() ? uloc_getDefault() : std::string(localeId); }

// An absent set lets every code pass, an empty set none. Only the code is upper-cased, so the set
// must hold upper-case codes: de matches an entry DE, but an entry de would never match.
bool inSet(const CountryGrouping::Available& available, const std::string& code) {
    if (!available) return true;
    std::string upper = code;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return available->count(upper) > 0;
}

}  // namespace

std::string CountryGrouping::continentEmoji(std::string_view identifier) {
    if (identifier == "002" || identifier == "150") return "\U0001F30D";
    if (identifier == "009" || identifier == "142") return "\U0001F30F";
    if (identifier == "010") return "\U0001F9CA";
    if (identifier == "019") return "\U0001F30E";
    return "\U0001F310";
}

std::vector<CountryGrouping::Continent> CountryGrouping::buildContinents(std::string_view localeId) {
    const std::string locale = defaultLocale(localeId);
    std::map<std::string, std::vector<Country>> groups;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* regions = uregion_getAvailable(URGN_TERRITORY, &status);
    if (U_SUCCESS(status) && regions) {
        const char* code = nullptr;
        int32_t length = 0;
        while ((code = uenum_next(regions, &length, &status)) != nullptr && U_SUCCESS(status)) {
            const std::string identifier(code, static_cast<std::size_t>(length));
            if (identifier.size() != 2) continue;
            auto name = regionName(identifier, locale);
            if (!name) continue;
            // A status of its own keeps a failed lookup from ending the loop, which stops once
            // `status` reports a failure. Territories without a containing continent gather under
            // ZZ.
            UErrorCode lookup = U_ZERO_ERROR;
            const URegion* region = uregion_getRegionFromCode(identifier.c_str(), &lookup);
            const URegion* continent = U_SUCCESS(lookup) && region ? uregion_getContainingRegionOfType(region, URGN_CONTINENT) : nullptr;
            const std::string key = continent ? uregion_getRegionCode(continent) : "ZZ";
            groups[key].push_back(Country{identifier, *name});
        }
    }
    if (regions) uenum_close(regions);

    const auto byName = [&](const Country& a, const Country& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name, locale) < 0;
    };
    for (auto& [key, list] : groups) std::stable_sort(list.begin(), list.end(), byName);

    std::vector<std::string> keys;
    for (std::string_view known : kContinentOrder)
        if (groups.count(std::string(known))) keys.emplace_back(known);
    std::vector<std::pair<std::string, std::string>> others;  // display name, key
    for (const auto& [key, list] : groups) {
        if (std::find(kContinentOrder.begin(), kContinentOrder.end(), key) != kContinentOrder.end()) continue;
        others.emplace_back(regionName(key, locale).value_or(key), key);
    }
    // Pairs compare by display name first, and by key where names are equal.
    std::sort(others.begin(), others.end());
    for (auto& [name, key] : others) keys.push_back(key);

    std::vector<Continent> continents;
    for (const auto& key : keys) {
        // Each key occurs once in `keys`, so its list can be moved out of the map.
        continents.push_back(
            Continent{key, continentEmoji(key), regionName(key, locale).value_or(key), std::move(groups[key])});
    }
    return continents;
}

std::vector<CountryGrouping::Country> CountryGrouping::buildCountries(const std::vector<Continent>& continents,
                                                                      std::string_view localeId) {
    const std::string locale = defaultLocale(localeId);
    std::vector<Country> all;
    for (const auto& continent : continents) all.insert(all.end(), continent.countries.begin(), continent.countries.end());
    // The stable sort leaves countries with equal names in continent order.
    std::stable_sort(all.begin(), all.end(), [&](const Country& a, const Country& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name, locale) < 0;
    });
    return all;
}

const std::vector<CountryGrouping::Continent>& CountryGrouping::allContinents() {
    static const std::vector<Continent> continents = buildContinents({});
    return continents;
}

const std::vector<CountryGrouping::Country>& CountryGrouping::allCountries() {
    static const std::vector<Country> countries = buildCountries(allContinents(), {});
    return countries;
}

std::vector<CountryGrouping::Continent> CountryGrouping::continents(const Available& available) {
    if (!available) return allContinents();
    std::vector<Continent> result;
    for (const auto& continent : allContinents()) {
        // Starts without countries, so a continent with none in the set is dropped instead of
        // being returned empty.
        Continent kept{continent.identifier, continent.emoji, continent.name, {}};
        for (const auto& country : continent.countries)
            if (inSet(available, country.code)) kept.countries.push_back(country);
        if (!kept.countries.empty()) result.push_back(std::move(kept));
    }
    return result;
}

std::vector<CountryGrouping::Country> CountryGrouping::countries(const Available& available) {
    if (!available) return allCountries();
    std::vector<Country> result;
    for (const auto& country : allCountries())
        if (inSet(available, country.code)) result.push_back(country);
    return result;
}

std::vector<CountryGrouping::Country> CountryGrouping::searchCountries(std::string_view searchText,
                                                                       const Available& available) {
    std::vector<Country> list = countries(available);
    const std::string_view trimmed = text::trimmedWhitespace(searchText);
    // Blank text filters nothing and returns the whole available list.
    if (trimmed.empty()) return list;
    std::erase_if(list, [&](const Country& c) { return !text::localizedCaseInsensitiveContains(c.name, trimmed); });
    return list;
}

}  // namespace tavelo
