#pragma once
// What the Catalog tab shows, as plain values: the face, the results area,
// flags, paging, the report link and the tag shelf's stepping. No toolkit here.

#include "Tavelo/catalog/CountryGrouping.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"

#include "Platform/ui/MenuTree.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::catalogview {

// `deciding`: nothing listed yet and whether the prompt is due is still unknown
// (`needsCountrySelection` absent); neither page shows, so none gives way to the other.
enum class Face { preparing, deciding, countryPrompt, working };
Face face(bool stationsEmpty, bool catalogFileExists, std::optional<bool> needsCountrySelection);

enum class ResultsArea { emptyPrompt, loading, failed, list, noResults };
// `searchText` untrimmed; spaces and tabs count as empty here (not for the
// clear button, which shows for any text).
ResultsArea resultsArea(std::string_view searchText, bool hasCountryFilter, bool stationsEmpty, bool isLoading,
                        bool hasError);
bool showsClearButton(std::string_view searchText);
// The text searched for: trimmed of spaces and tabs, not of line breaks.
std::string trimmedSearchText(std::string_view searchText);

// The regional-indicator pair of a two-letter code; the globe otherwise.
std::string flagEmoji(std::string_view code);

// Whether the row at `index` of `count` asks for the next page: one of the last five.
bool shouldLoadMore(int index, int count);

// The mail link of a stream report; every character of the subject and the body
// other than letters, digits and "-._~" is percent-encoded.
std::string reportLink(std::string_view feedbackAddress, std::string_view stationName, std::string_view streamURL);

// The tag shelf, by the `tag` values of its chips.
struct Shelf {
    std::optional<std::string> anchor;
    bool atStart = true;
    bool atEnd = false;
    bool operator==(const Shelf&) const = default;
};
struct EdgeState {
    bool atStart = true;
    bool atEnd = false;
    bool operator==(const EdgeState&) const = default;
};
inline constexpr int shelfStep = 4;
inline constexpr double shelfEdgeSlack = 40;
// The anchor after stepping by `step` chips; nothing when there are no tags.
std::optional<std::string> stepShelf(const std::vector<std::string>& tags, const std::optional<std::string>& anchor,
                                     int step);
Shelf resetShelf(const std::vector<std::string>& tags);
EdgeState shelfEdgeState(double contentWidth, double containerWidth, double offsetX);

// --- Result rows ---

// A click on a result: play it in the catalog's context, restarting it when it
// already plays; nothing for a station without a usable stream.
std::optional<PlaybackCommand> playCommand(const Station& station);
bool hasUsableStream(const Station& station);
// The result row's menu: the favorite toggle, a divider, the stream report.
ui::MenuTree resultRowMenu(bool isFavorite, std::function<void()> toggleFavorite, std::function<void()> report);

// --- Country picker ---

// The user's region as the picker offers it: only when the catalog lists it.
std::optional<std::string> pickerMyRegion(const std::optional<std::string>& userCountryCode,
                                          const CountryGrouping::Available& availableCodes);

struct PickerInputs {
    bool searchable = true;
    std::optional<std::string> selection;
    std::optional<std::string> myRegion;
    CountryGrouping::Available codes;
    std::string query;                         // as typed
    std::optional<std::string> openContinent;  // a continent's identifier
};

// What a row does when chosen.
struct PickerCommand {
    enum class Kind { none, select, openContinent };
    Kind kind = Kind::none;
    std::optional<std::string> code;  // region code (none: any country) or continent identifier
    bool operator==(const PickerCommand&) const = default;
};

enum class PickerRowKind { anyCountry, myRegion, header, continent, country, noMatches };
enum class PickerChevron { none, empty, shown };

struct PickerRow {
    PickerRowKind kind = PickerRowKind::country;
    std::string code;   // region code, or continent identifier
    std::string flag;   // flag or continent emoji; empty for none
    std::string label;  // name, or the header's or the line's text
    bool marked = false;
    PickerChevron chevron = PickerChevron::none;
    PickerCommand command;
    bool operator==(const PickerRow&) const = default;
};

struct PickerContent {
    bool showsBack = false;   // a continent is open and no query typed
    bool showsClear = false;  // a query is typed
    std::vector<PickerRow> rows;
};

// The picker's rows from its inputs and its two state values.
PickerContent pickerContent(const PickerInputs& inputs);
// The name of a region in the user's language; the code itself when it has none.
std::string regionDisplayName(const std::string& code);

}  // namespace tavelo::catalogview
