#pragma once

#include "Tavelo/model/FavoriteStationStream.h"
#include "Tavelo/model/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

class KeyValueStore;

// A favorite or catalog station. A plain value: copies share nothing.
// An absent optional flag is neither true nor false; users act only on present and true.
struct Station {
    Uuid id = Uuid::random();
    std::string name{};
    // As the user or the catalog gave it: not necessarily trimmed or valid.
    std::string streamURL{};
    // Absent for a plain single-URL station; never an empty list after reading.
    std::optional<std::vector<FavoriteStationStream>> catalogStreams{};
    std::optional<std::string> favicon{};  // normally the logo URL
    std::optional<std::int64_t> wifiBuffer{};  // seconds
    std::optional<std::int64_t> cellularBuffer{};  // seconds
    std::optional<std::int64_t> warmupAttempts{};
    std::optional<double> warmupDelaySeconds{};  // how long each warm-up connection is held
    std::optional<double> volumeOffset{};  // 0…1; absent counts as 1
    std::optional<bool> fromCatalog{};
    std::optional<bool> excludeFromQuickActions{};
    std::optional<std::int64_t> warmupCooldownMinutes{};
    std::optional<bool> excludeFromHistory{};
    std::optional<bool> autoShazam{};

    // --- Streams ---
    // Streams whose source is not exactly "user", in stored order.
    std::vector<FavoriteStationStream> nonUserStreams() const;
    // Streams whose source is exactly "user", in preference order.
    std::vector<FavoriteStationStream> userStreams() const;
    // Puts the caller's list into preference order: rank, then effective URL in
    // the localized standard order ("…2" before "…10"). Stable.
    static void sortStreams(std::vector<FavoriteStationStream>& streams);
    // The stream to play: usable selected, else usable primary, else the first
    // usable one in preference order.
    std::optional<FavoriteStationStream> selectedStream() const;
    // The stream to show as chosen in the editor, also when it will not play;
    // falls back to a stream made from streamURL.
    std::optional<FavoriteStationStream> selectedStreamIgnoringPlayability() const;
    // The URL to play; empty when the station cannot be played.
    std::string effectiveStreamURL() const;
    // Makes the usable listed stream(s) matching the given stream's URL the
    // selected one(s). Returns whether the station changed.
    bool selectStream(const FavoriteStationStream& stream);

    // Recomputes the isSelected flags of a stream list from its flags, a separately
    // recorded selected URL, the station's own URL and the primary marks,
    // preferring a choice that plays. Absent for an absent or empty list;
    // otherwise the same streams in the same order.
    static std::optional<std::vector<FavoriteStationStream>> normalizedCatalogStreams(
        const std::optional<std::vector<FavoriteStationStream>>& streams,
        const std::optional<std::string>& selectedURL, const std::optional<std::string>& stationURL);

    // --- Identity, equality, hashing ---
    std::size_t hashValue() const;
    friend bool operator==(const Station&, const Station&) = default;

    // --- JSON ---
    // Texts that are not well-formed UTF-8 are written with U+FFFD, so dumping never throws.
    nlohmann::json toJson() const;
    // Throws JsonDecodingError. A missing id reads as a new random one.
    static Station fromJson(const nlohmann::json& object);
    // A JSON array of stations; throws JsonDecodingError when any element fails.
    static std::vector<Station> listFromJson(const nlohmann::json& array);
    static nlohmann::json listToJson(const std::vector<Station>& stations);
    // Bytes as stored (a JSON array); nothing when they do not decode.
    static std::optional<std::vector<Station>> decodeList(std::string_view jsonText);
    // The list stored under `key` as bytes (or, written by hand, as text), read
    // by the same rule for every reader: one element that does not decode makes
    // the whole list unreadable. Nothing when absent or unreadable.
    static std::optional<std::vector<Station>> readList(const KeyValueStore& store, const std::string& key);
    static std::string encodeList(const std::vector<Station>& stations);
};

void to_json(nlohmann::json& out, const Station& station);
void from_json(const nlohmann::json& in, Station& station);

// "station=<name> id=<uuid>", how log lines name a station.
std::string describe(const Station& station);

}  // namespace tavelo

template <>
struct std::hash<tavelo::Station> {
    std::size_t operator()(const tavelo::Station& s) const noexcept { return s.hashValue(); }
};
