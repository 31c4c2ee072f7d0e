#include "Tavelo/catalog/CatalogPresentation.h"

#include "Platform/net/URLComponents.h"
#include "Platform/text/Unicode.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace tavelo::catalogview {

Face face(bool stationsEmpty, bool catalogFileExists, bool needsCountrySelection) {
    if (stationsEmpty && !catalogFileExists) return Face::preparing;
    if (needsCountrySelection) return Face::countryPrompt;
    return Face::working;
}

std::string trimmedSearchText(std::string_view text) { return std::string(text::trimmedSpacesAndTabs(text)); }

bool showsClearButton(std::string_view searchText) { return !searchText.empty(); }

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
        scalars.push_back(c < 0 ? 0xFFFD : c);
    }
    // Characters, not bytes: two scalars that do not combine.
    if (scalars.size() != 2) return "\U0001F30D";
    std::string flag;
    for (const UChar32 c : scalars) {
        const UChar32 indicator = c + 127397;
        if (indicator > 0x10FFFF) continue;
        char buffer[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, indicator);
        flag.append(buffer, static_cast<std::size_t>(n));
    }
    return flag;
}

bool shouldLoadMore(int index, int count) { return index >= 0 && index < count && index >= count - 5; }

std::string reportLink(std::string_view feedbackAddress, std::string_view stationName, std::string_view streamURL) {
    const std::string subject = "Report Station: " + std::string(stationName);
    const std::string body =
        "Station: " + std::string(stationName) + "\nURL: " + std::string(streamURL) + "\n\nReason:";
    return "mailto:" + std::string(feedbackAddress) + "?subject=" + net::percentEncoded(subject, "-._~") +
           "&body=" + net::percentEncoded(body, "-._~");
}

std::optional<std::string> stepShelf(const std::vector<std::string>& tags, const std::optional<std::string>& anchor,
                                     int step) {
    if (tags.empty()) return std::nullopt;
    const std::string& current = anchor ? *anchor : tags.front();
    const auto it = std::find(tags.begin(), tags.end(), current);
    const long i = it == tags.end() ? 0 : it - tags.begin();
    const long j = std::clamp<long>(i + step, 0, static_cast<long>(tags.size()) - 1);
    return tags[static_cast<std::size_t>(j)];
}

Shelf resetShelf(const std::vector<std::string>& tags) {
    Shelf shelf;
    if (!tags.empty()) shelf.anchor = tags.front();
    shelf.atStart = true;
    shelf.atEnd = tags.size() < 2;
    return shelf;
}

EdgeState shelfEdgeState(double contentWidth, double containerWidth, double offsetX) {
    const double slack = contentWidth - containerWidth;
    return {offsetX <= shelfEdgeSlack, slack <= shelfEdgeSlack || offsetX >= slack - shelfEdgeSlack};
}

}  // namespace tavelo::catalogview
