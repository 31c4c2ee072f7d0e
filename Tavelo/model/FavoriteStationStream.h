#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// One stream of a station. Only isSelected changes after a stream is made; the
// other fields describe the stream as listed or probed.
struct FavoriteStationStream {
    std::string streamURL{};
    std::int64_t streamRank = 0;  // lower first
    bool isPrimary = false;
    bool isSelected = false;
    // "user" and "manual" mark streams the user entered; other texts name catalog sources.
    std::optional<std::string> source{};
    std::optional<std::string> codec{};
    std::optional<std::int64_t> bitrate{};  // kbit/s
    std::optional<std::string> redirectedFrom{};
    std::optional<bool> playable{};  // absent: never checked
    std::optional<std::string> playableStreamURL{};
    std::optional<double> qualityScore{};
    std::optional<std::int64_t> responseMS{};
    std::optional<double> codecConfidence{};
    std::optional<double> bitrateConfidence{};
    std::optional<std::string> failureReason{};
    std::optional<std::string> checkedAt{};  // ISO 8601
    std::optional<std::string> authority{};
    std::optional<std::int64_t> authorityRank{};

    // Identity in lists shown to the user: the effective URL.
    std::string id() const { return effectiveURL(); }

    // The trimmed playableStreamURL when it has text, else streamURL as stored.
    std::string effectiveURL() const;
    // Whether the stream may be chosen for playback.
    bool isUsable() const;
    // Whether the trimmed streamURL or playableStreamURL equals the trimmed key.
    bool matchesURL(std::string_view key) const;
    // Shown as a redirect mark in the station editor.
    bool isRedirected() const;
    // Codec and bit rate for display, e.g. "AAC · 128 kbps", or "Unknown format".
    std::string formatText() const;
    // formatText plus "May not play" for a stream known not to play.
    std::string detailText() const;

    std::size_t hashValue() const;
    friend bool operator==(const FavoriteStationStream&, const FavoriteStationStream&) = default;

    nlohmann::json toJson() const;
    // Throws JsonDecodingError.
    static FavoriteStationStream fromJson(const nlohmann::json& object);
};

void to_json(nlohmann::json& out, const FavoriteStationStream& stream);
void from_json(const nlohmann::json& in, FavoriteStationStream& stream);

}  // namespace tavelo

template <>
struct std::hash<tavelo::FavoriteStationStream> {
    std::size_t operator()(const tavelo::FavoriteStationStream& s) const noexcept { return s.hashValue(); }
};
