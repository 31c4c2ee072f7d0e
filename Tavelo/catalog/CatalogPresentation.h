#pragma once
// What the Catalog tab shows, as plain values: the face, the results area,
// flags, paging, the report link and the tag shelf's stepping. No toolkit here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::catalogview {

enum class Face { preparing, countryPrompt, working };
Face face(bool stationsEmpty, bool catalogFileExists, bool needsCountrySelection);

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

}  // namespace tavelo::catalogview
