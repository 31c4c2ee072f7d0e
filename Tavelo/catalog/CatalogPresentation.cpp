/*
 * Computes what the catalog screens show and do from the values passed in. The functions keep no
 * state between calls, so callers hold the search text, shelf anchor, selection and open continent
 * and pass them again after a change. Results are plain enums, strings and structs, plus a
 * playback command and a menu that the caller carries out. The country picker is the largest part:
 * it assembles its rows from small row builders and the lookups of `CountryGrouping`.
 */
#include "Tavelo/catalog/CatalogPresentation.h"

#include "Platform/net/URLComponents.h"
#include "Platform/text/Unicode.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace tavelo::catalogview {

// The order matters: with no stations and no file the answer is `preparing`, whatever the third
// argument says. A known true then shows the prompt even when stations are listed, while an
// unknown value leaves listed stations on screen.
Face face(bool stationsEmpty, bool catalogFileExists, std::optional<bool> needsCountrySelection) {
    if (stationsEmpty && !catalogFileExists) return Face::preparing;
    if (!needsCountrySelection) return stationsEmpty ? Face::deciding : Face::working;
    if (*needsCountrySelection) return Face::countryPrompt;
    return Face::working;
}

std::string trimmedSearchText(std::string_view text) { return std::string(text::trimmedSpacesAndTabs(text)); }

bool showsClearButton(std::string_view searchText) { return !searchText.empty(); }

// Stations already listed win over loading and errors, so a further page that loads or fails does
// not replace the list. The prompt is tested before the error: without text, filter, stations or
// loading, a failure still gives `emptyPrompt`.
ResultsArea resultsArea(std::string_view searchText, bool hasCountryFilter, bool stationsEmpty, bool isLoading,
                        bool hasError) {
    if (trimmedSearchText(searchText).empty() && !hasCountryFilter && stationsEmpty && !isLoading) {
        return ResultsArea::emptyPrompt;
    }
    if (isLoading && stationsEmpty) return ResultsArea::loading;
    if (hasError && stationsEmpty) return ResultsArea::failed;
    if (!stationsEmpty) return ResultsArea::list;
    return ResultsArea::noResults;
}

std::string flagEmoji(std::string_view code) {
    const std::string upper = text::uppercased(code);
    const auto* s = reinterpret_cast<const uint8_t*>(upper.data());
    const auto length = static_cast<int32_t>(upper.size());
    std::vector<UChar32> scalars;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT yields a negative value for malformed UTF-8; the replacement character keeps
        // that place in the count.
        scalars.push_back(c < 0 ? 0xFFFD : c);
    }
    // Characters, not bytes: two scalars that do not combine.
    if (scalars.size() != 2) return "\U0001F30D";
    std::string flag;
    for (const UChar32 c : scalars) {
        // 127397 is the distance from "A" (65) to the regional indicator A (127462). For "de",
        // uppercased to "DE", 68 and 69 become 127465 and 127466, the pair that draws the German
        // flag.
        const UChar32 indicator = c + 127397;
        // U8_APPEND_UNSAFE does no range check, so a sum beyond the last Unicode code point must
        // be skipped first.
        if (indicator > 0x10FFFF) continue;
        char buffer[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, indicator);
        flag.append(buffer, static_cast<std::size_t>(n));
    }
    return flag;
}

// With 20 rows, indexes 15 to 19 ask; with five or fewer, every row does. It answers the same each
// time, so avoiding repeated requests is up to the caller.
bool shouldLoadMore(int index, int count) { return index >= 0 && index < count && index >= count - 5; }

std::string reportLink(std::string_view feedbackAddress, std::string_view stationName, std::string_view streamURL) {
    const std::string subject = "Report Station: " + std::string(stationName);
    const std::string body =
        "Station: " + std::string(stationName) + "\nURL: " + std::string(streamURL) + "\n\nReason:";
    // Encoding keeps the station's text inside its field: a name "A&B" becomes "A%26B" and cannot
    // end the subject early, and line breaks in the body become "%0A". The address goes in as
    // given.
    return "mailto:" + std::string(feedbackAddress) + "?subject=" + net::percentEncoded(subject, "-._~") +
           "&body=" + net::percentEncoded(body, "-._~");
}

std::optional<std::string> stepShelf(const std::vector<std::string>& tags, const std::optional<std::string>& anchor,
                                     int step) {
    // Needed before `front()` below, and because the clamp would otherwise get an upper bound of
    // -1.
    if (tags.empty()) return std::nullopt;
    const std::string& current = anchor ? *anchor : tags.front();
    const auto it = std::find(tags.begin(), tags.end(), current);
    // An anchor that is no longer among the tags counts as the first one, so the step starts from
    // there.
    const long i = it == tags.end() ? 0 : it - tags.begin();
    // With six tags and the anchor at index 3, a step of 4 gives 7 and stops at 5, and a step of
    // -4 gives -1 and stops at 0.
    const long j = std::clamp<long>(i + step, 0, static_cast<long>(tags.size()) - 1);
    return tags[static_cast<std::size_t>(j)];
}

Shelf resetShelf(const std::vector<std::string>& tags) {
    Shelf shelf;
    if (!tags.empty()) shelf.anchor = tags.front();
    shelf.atStart = true;
    // With no tag or just one there is nowhere to step, so both ends are reached at once.
    shelf.atEnd = tags.size() < 2;
    return shelf;
}

// Content 1000 wide in a container of 400 can scroll 600: the start holds up to offset 40, the end
// from 560. When at most 40 can scroll, the end holds at any offset.
EdgeState shelfEdgeState(double contentWidth, double containerWidth, double offsetX) {
    const double slack = contentWidth - containerWidth;
    return {offsetX <= shelfEdgeSlack, slack <= shelfEdgeSlack || offsetX >= slack - shelfEdgeSlack};
}

// Tests only that the address is not blank, not that it is a valid URL.
bool hasUsableStream(const Station& station) { return !text::trimmedWhitespace(station.effectiveStreamURL()).empty(); }

std::optional<PlaybackCommand> playCommand(const Station& station) {
    if (!hasUsableStream(station)) return std::nullopt;
    return PlaybackCommand{PlaybackCommandSource::userInterface, PlaybackCommandAction::playStation(station),
                           PlaybackCommandContext::active(ActiveContext::catalog), false,
                           CurrentStationSelectionBehavior::restartPlayback, false};
}

// The label is chosen once from `isFavorite`, so a menu built before the state changed keeps its
// old wording.
ui::MenuTree resultRowMenu(bool isFavorite, std::function<void()> toggleFavorite, std::function<void()> report) {
    ui::MenuTree menu;
    menu.push_back(ui::MenuNode::item(isFavorite ? "Remove from Favorites" : "Add to Favorites", std::move(toggleFavorite)));
    menu.push_back(ui::MenuNode::separator());
    ui::MenuNode reportItem = ui::MenuNode::item("Report Stream", std::move(report));
    reportItem.icon = "exclamationmark.triangle";
    menu.push_back(std::move(reportItem));
    return menu;
}

// An absent set of available codes gives no region, just like a set without the user's code.
std::optional<std::string> pickerMyRegion(const std::optional<std::string>& userCountryCode,
                                          const CountryGrouping::Available& availableCodes) {
    if (!userCountryCode || !availableCodes || !availableCodes->count(*userCountryCode)) return std::nullopt;
    return userCountryCode;
}

std::string regionDisplayName(const std::string& code) {
    for (const auto& country : CountryGrouping::allCountries())
        if (country.code == code) return country.name;
    return code;
}

namespace {

PickerRow header(std::string text) {
    PickerRow row;
    row.kind = PickerRowKind::header;
    row.label = std::move(text);
    return row;
}

PickerRow countryRow(const CountryGrouping::Country& country, const std::optional<std::string>& selection,
                     PickerChevron chevron) {
    PickerRow row;
    row.kind = PickerRowKind::country;
    row.code = country.code;
    row.flag = flagEmoji(country.code);
    row.label = country.name;
    // An empty selection equals no code, so no country is marked while any country is chosen.
    row.marked = selection == country.code;
    row.chevron = chevron;
    row.command = {PickerCommand::Kind::select, country.code};
    return row;
}

}  // namespace

// Builds one of two pages. An open continent gives a header and its countries and returns early;
// otherwise come the fixed rows on top, then search results, continents or the full country list.
PickerContent pickerContent(const PickerInputs& in) {
    PickerContent content;
    content.showsClear = !in.query.empty();
    std::optional<CountryGrouping::Continent> open;
    // Typed text overrides the open continent without clearing it, so emptying the query brings
    // that page back.
    if (in.openContinent && in.query.empty()) {
        for (auto& continent : CountryGrouping::continents(in.codes))
            if (continent.identifier == *in.openContinent) open = std::move(continent);
    }
    // A continent identifier not found among the available ones leaves `open` empty, and the top
    // page shows instead.
    if (open) {
        content.showsBack = true;
        content.rows.push_back(header(open->emoji + " " + open->name));
        for (const auto& country : open->countries)
            content.rows.push_back(countryRow(country, in.selection, PickerChevron::none));
        return content;
    }
    if (in.searchable) {
        PickerRow any;
        any.kind = PickerRowKind::anyCountry;
        any.label = "\U0001F30D Any Country";
        any.marked = !in.selection;
        any.chevron = PickerChevron::empty;
        any.command = {PickerCommand::Kind::select, std::nullopt};
        content.rows.push_back(std::move(any));
    }
    if (in.myRegion) {
        PickerRow mine;
        mine.kind = PickerRowKind::myRegion;
        mine.code = *in.myRegion;
        mine.flag = flagEmoji(*in.myRegion);
        mine.label = regionDisplayName(*in.myRegion);
        // `myRegion` has a value here, so an empty selection cannot match it. The same region may
        // also be marked further down, in the results or the country list.
        mine.marked = in.selection == in.myRegion;
        mine.chevron = PickerChevron::empty;
        mine.command = {PickerCommand::Kind::select, in.myRegion};
        content.rows.push_back(std::move(mine));
    }
    // The query is tested before `searchable`, so typed text gives results in either mode.
    if (!in.query.empty()) {
        content.rows.push_back(header("Results"));
        const auto found = CountryGrouping::searchCountries(in.query, in.codes);
        for (const auto& country : found) content.rows.push_back(countryRow(country, in.selection, PickerChevron::none));
        if (found.empty()) {
            // This row keeps the default command of kind `none`, as headers do, so choosing it
            // asks for nothing.
            PickerRow none;
            none.kind = PickerRowKind::noMatches;
            none.label = "No matches";
            content.rows.push_back(std::move(none));
        }
    } else if (in.searchable) {
        content.rows.push_back(header("Browse by Continent"));
        for (const auto& continent : CountryGrouping::continents(in.codes)) {
            PickerRow row;
            row.kind = PickerRowKind::continent;
            row.code = continent.identifier;
            row.flag = continent.emoji;
            row.label = continent.name;
            // Marks the continent that contains the selected country, since the country's own row
            // is not on this page unless it is the user's region.
            row.marked = in.selection && std::any_of(continent.countries.begin(), continent.countries.end(),
                                                     [&](const auto& c) { return c.code == *in.selection; });
            row.chevron = PickerChevron::shown;
            row.command = {PickerCommand::Kind::openContinent, continent.identifier};
            content.rows.push_back(std::move(row));
        }
    } else {
        content.rows.push_back(header("Countries"));
        for (const auto& country : CountryGrouping::countries(in.codes))
            content.rows.push_back(countryRow(country, in.selection, PickerChevron::empty));
    }
    return content;
}

}  // namespace tavelo::catalogview
