#pragma once

#include "Tavelo/model/FavoriteStationStream.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavelo {

// A stream as the catalog database lists it (one row of its stream table): the
// fields of FavoriteStationStream less the selected flag.
struct CatalogStationStream {
    std::string streamURL{};
    std::int64_t streamRank = 0;
    bool isPrimary = false;
    std::optional<std::string> source{};
    std::optional<std::string> codec{};
    std::optional<std::int64_t> bitrate{};
    std::optional<std::string> redirectedFrom{};
    std::optional<bool> playable{};
    std::optional<std::string> playableStreamURL{};
    std::optional<double> qualityScore{};
    std::optional<std::int64_t> responseMS{};
    std::optional<double> codecConfidence{};
    std::optional<double> bitrateConfidence{};
    std::optional<std::string> failureReason{};
    std::optional<std::string> checkedAt{};
    std::optional<std::string> authority{};
    std::optional<std::int64_t> authorityRank{};

    // The decimal rank, ":", then the effective URL.
    std::string id() const;
    std::string effectiveURL() const;

    // The same stream as part of a station.
    FavoriteStationStream toFavoriteStream(bool isSelected) const;

    std::size_t hashValue() const;
    friend bool operator==(const CatalogStationStream&, const CatalogStationStream&) = default;

    nlohmann::json toJson() const;
    // Throws JsonDecodingError; streamURL, streamRank and isPrimary are required.
    static CatalogStationStream fromJson(const nlohmann::json& object);
};

void to_json(nlohmann::json& out, const CatalogStationStream& stream);
void from_json(const nlohmann::json& in, CatalogStationStream& stream);

}  // namespace tavelo

template <>
struct std::hash<tavelo::CatalogStationStream> {
    std::size_t operator()(const tavelo::CatalogStationStream& s) const noexcept { return s.hashValue(); }
};
