/*
 * Chooses which stream a station plays, lets the user change that choice, and converts stations to
 * and from JSON. When catalogue streams exist they take precedence over the plain streamURL, and
 * selection looks first at the selected flag, then the primary flag, then the sort order. Decoding
 * and selectStream both pass the stream list through normalizedCatalogStreams before storing it.
 * The list functions build on the single-station ones, so one bad station fails the whole list.
 */
#include "Tavelo/model/Station.h"

#include "Tavelo/model/Hashing.h"
#include "Tavelo/model/JsonCoding.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/text/LocalizedComparator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>

namespace tavelo {

namespace {

bool hasText(const std::string& text) { return trimmedNonEmpty(text).has_value(); }

}  // namespace

// Keeps the stored order, unlike userStreams, which sorts its result.
std::vector<FavoriteStationStream> Station::nonUserStreams() const {
    std::vector<FavoriteStationStream> out;
    if (!catalogStreams) return out;
    for (const auto& s : *catalogStreams)
        if (s.source != "user") out.push_back(s);
    return out;
}

std::vector<FavoriteStationStream> Station::userStreams() const {
    std::vector<FavoriteStationStream> out;
    if (!catalogStreams) return out;
    for (const auto& s : *catalogStreams)
        if (s.source == "user") out.push_back(s);
    sortStreams(out);
    return out;
}

// Orders by rank, then by localised URL comparison, then by raw bytes. It sorts indices rather
// than streams: ranks 2, 0, 1 give the order 1, 2, 0. The URLs are worked out once beforehand, so
// comparisons need not rebuild them.
void Station::sortStreams(std::vector<FavoriteStationStream>& streams) {
    if (streams.size() < 2) return;
    std::vector<std::string> urls;
    urls.reserve(streams.size());
    for (const auto& s : streams) urls.push_back(s.effectiveURL());
    std::vector<std::size_t> order(streams.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (streams[a].streamRank != streams[b].streamRank) return streams[a].streamRank < streams[b].streamRank;
        const int c = text::localizedStandardCompare(urls[a], urls[b]);
        if (c != 0) return c < 0;
        // Texts the collation finds equal still get one fixed order.
        return urls[a] < urls[b];
    });
    std::vector<FavoriteStationStream> sorted;
    sorted.reserve(streams.size());
    // Moving has to wait until sorting is done, because the comparator still reads the streams.
    // Each index occurs once, so no stream is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(streams[i]));
    streams = std::move(sorted);
}

// A flag counts only on a usable stream: if the selected one is unusable and the primary one is
// usable, the primary one is returned. Gives nothing when no stream is usable.
std::optional<FavoriteStationStream> Station::selectedStream() const {
    if (!catalogStreams || catalogStreams->empty()) return std::nullopt;
    const auto& streams = *catalogStreams;
    for (const auto& s : streams)
        if (s.isSelected && s.isUsable()) return s;
    for (const auto& s : streams)
        if (s.isPrimary && s.isUsable()) return s;
    // Sorts a copy, leaving the station's stored order unchanged.
    auto preferred = streams;
    sortStreams(preferred);
    for (const auto& s : preferred)
        if (s.isUsable()) return s;
    return std::nullopt;
}

// Follows the same order as selectedStream but asks only that the URL has text, so it can name a
// stream that cannot be played.
std::optional<FavoriteStationStream> Station::selectedStreamIgnoringPlayability() const {
    if (catalogStreams && !catalogStreams->empty()) {
        const auto& streams = *catalogStreams;
        for (const auto& s : streams)
            if (s.isSelected && hasText(s.effectiveURL())) return s;
        for (const auto& s : streams)
            if (s.isPrimary && hasText(s.effectiveURL())) return s;
        auto preferred = streams;
        sortStreams(preferred);
        for (const auto& s : preferred)
            if (hasText(s.effectiveURL())) return s;
    }
    // Reached also when catalogue streams exist but none has URL text. The stream made up here is
    // not stored in the station.
    if (auto url = trimmedNonEmpty(streamURL)) {
        return FavoriteStationStream{.streamURL = *url, .streamRank = 0, .isPrimary = true, .isSelected = true};
    }
    return std::nullopt;
}

// Falls back to streamURL only when the catalogue list is absent or empty. If the list has entries
// but none is usable, the result is empty text, even when streamURL is set.
std::string Station::effectiveStreamURL() const {
    if (catalogStreams && !catalogStreams->empty()) {
        auto selected = selectedStream();
        if (!selected) return {};
        return trimmedNonEmpty(selected->effectiveURL()).value_or(std::string());
    }
    return trimmedNonEmpty(streamURL).value_or(std::string());
}

// Returns true only when the stored list really changed, so a caller can use the result to decide
// whether to save. With fewer than two streams there is nothing to choose.
bool Station::selectStream(const FavoriteStationStream& stream) {
    if (!catalogStreams || catalogStreams->size() < 2) return false;
    if (!stream.isUsable()) return false;
    const std::string target = trimmedNonEmpty(stream.effectiveURL()).value_or(std::string());
    const auto& old = *catalogStreams;
    // The argument may come from elsewhere, so its URL must also match a usable stream of this
    // station.
    const bool anyUsableMatch =
        std::any_of(old.begin(), old.end(), [&](const auto& s) { return s.isUsable() && s.matchesURL(target); });
    if (!anyUsableMatch) return false;
    auto flagged = old;
    // Sets the flag on every stream, which clears the earlier choice; entries sharing the URL are
    // all flagged before normalising.
    for (auto& s : flagged) s.isSelected = s.matchesURL(target);
    auto normalized = normalizedCatalogStreams(flagged, target, streamURL);
    // Compares the whole normalised list, so a choice that leaves it the same reports no change.
    if (normalized == catalogStreams) return false;
    catalogStreams = std::move(normalized);
    return true;
}

// Equal stations must give equal hashes, so a field that equality ignores must not be added here.
std::size_t Station::hashValue() const {
    Hasher h;
    h.combine(id)
        .combine(name)
        .combine(streamURL)
        .combine(catalogStreams)
        .combine(favicon)
        .combine(wifiBuffer)
        .combine(cellularBuffer)
        .combine(warmupAttempts)
        .combine(warmupDelaySeconds)
        .combine(volumeOffset)
        .combine(fromCatalog)
        .combine(excludeFromQuickActions)
        .combine(warmupCooldownMinutes)
        .combine(excludeFromHistory)
        .combine(autoShazam);
    return h.value();
}

nlohmann::json Station::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id.uuidString();
    o["name"] = jsoncoding::text(name);
    o["streamURL"] = jsoncoding::text(streamURL);
    // An absent list writes no key, while an empty one writes an empty array.
    if (catalogStreams) {
        nlohmann::json streams = nlohmann::json::array();
        for (const auto& s : *catalogStreams) streams.push_back(s.toJson());
        o["catalogStreams"] = std::move(streams);
    }
    jsoncoding::putIfPresent(o, "favicon", favicon);
    jsoncoding::putIfPresent(o, "wifiBuffer", wifiBuffer);
    jsoncoding::putIfPresent(o, "cellularBuffer", cellularBuffer);
    jsoncoding::putIfPresent(o, "warmupAttempts", warmupAttempts);
    jsoncoding::putIfPresent(o, "warmupDelaySeconds", warmupDelaySeconds);
    jsoncoding::putIfPresent(o, "volumeOffset", volumeOffset);
    jsoncoding::putIfPresent(o, "fromCatalog", fromCatalog);
    jsoncoding::putIfPresent(o, "excludeFromQuickActions", excludeFromQuickActions);
    jsoncoding::putIfPresent(o, "warmupCooldownMinutes", warmupCooldownMinutes);
    jsoncoding::putIfPresent(o, "excludeFromHistory", excludeFromHistory);
    jsoncoding::putIfPresent(o, "autoShazam", autoShazam);
    return o;
}

// Name and streamURL are required. A missing id keeps the one the new Station starts with, but an
// id that does not parse throws instead of being replaced. Fields added to toJson must be read
// here too, or they are lost on the next load and save.
Station Station::fromJson(const nlohmann::json& object) {
    const auto& o = jsoncoding::requireObject(object, "station");
    Station s;
    if (auto idText = jsoncoding::optionalString(o, "id")) {
        auto parsed = Uuid::parse(*idText);
        if (!parsed) throw JsonDecodingError("value for key \"id\" is not an identifier");
        s.id = *parsed;
    }
    s.name = boundedName(jsoncoding::requiredString(o, "name"));
    s.streamURL = jsoncoding::requiredString(o, "streamURL");
    std::optional<std::vector<FavoriteStationStream>> streams;
    // An explicit null counts as absent; any other value that is not an array throws.
    if (auto it = o.find("catalogStreams"); it != o.end() && !it->is_null()) {
        if (!it->is_array()) throw JsonDecodingError("value for key \"catalogStreams\" is not an array");
        std::vector<FavoriteStationStream> list;
        list.reserve(it->size());
        for (const auto& element : *it) list.push_back(FavoriteStationStream::fromJson(element));
        streams = std::move(list);
    }
    // This key is accepted on reading, but toJson does not write it. Normalising also needs
    // streamURL, so that field has to be read first.
    const auto selectedURL = jsoncoding::optionalString(o, "selectedCatalogStreamURL");
    s.catalogStreams = normalizedCatalogStreams(streams, selectedURL, s.streamURL);
    s.favicon = jsoncoding::optionalString(o, "favicon");
    s.wifiBuffer = jsoncoding::optionalInteger(o, "wifiBuffer");
    s.cellularBuffer = jsoncoding::optionalInteger(o, "cellularBuffer");
    s.warmupAttempts = jsoncoding::optionalInteger(o, "warmupAttempts");
    s.warmupDelaySeconds = jsoncoding::optionalReal(o, "warmupDelaySeconds");
    s.volumeOffset = jsoncoding::optionalReal(o, "volumeOffset");
    s.fromCatalog = jsoncoding::optionalBool(o, "fromCatalog");
    s.excludeFromQuickActions = jsoncoding::optionalBool(o, "excludeFromQuickActions");
    s.warmupCooldownMinutes = jsoncoding::optionalInteger(o, "warmupCooldownMinutes");
    s.excludeFromHistory = jsoncoding::optionalBool(o, "excludeFromHistory");
    s.autoShazam = jsoncoding::optionalBool(o, "autoShazam");
    return s;
}

std::vector<Station> Station::listFromJson(const nlohmann::json& array) {
    if (!array.is_array()) throw JsonDecodingError("station list is not a JSON array");
    std::vector<Station> out;
    out.reserve(array.size());
    for (const auto& element : array) out.push_back(fromJson(element));
    return out;
}

nlohmann::json Station::listToJson(const std::vector<Station>& stations) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& s : stations) array.push_back(s.toJson());
    return array;
}

// Bad input gives nullopt, whereas "[]" gives an empty list, so callers can tell the two apart.
// Only JsonDecodingError is caught; other exceptions pass through.
std::optional<std::vector<Station>> Station::decodeList(std::string_view jsonText) {
    try {
        return listFromJson(jsoncoding::parse(jsonText));
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

// Stored bytes win over stored text: if bytes are present but do not decode, the result is nullopt
// and the text is not tried.
std::optional<std::vector<Station>> Station::readList(const KeyValueStore& store, const std::string& key) {
    // The view does not copy the bytes; data stays in scope until decoding has finished.
    if (auto data = store.data(key))
        return decodeList(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (auto text = store.string(key)) return decodeList(*text);
    return std::nullopt;
}

// The output is compact, and dump throws if a string is not valid UTF-8.
std::string Station::encodeList(const std::vector<Station>& stations) { return listToJson(stations).dump(); }

// These free functions are what nlohmann::json looks up to convert a Station, alone or inside
// containers.
void to_json(nlohmann::json& out, const Station& station) { out = station.toJson(); }
// The target is assigned only after decoding succeeds, so an exception from fromJson leaves it
// unchanged.
void from_json(const nlohmann::json& in, Station& station) { station = Station::fromJson(in); }

std::string describe(const Station& s) { return "station=" + s.name + " id=" + s.id.uuidString(); }

}  // namespace tavelo
