#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// What the now-playing activity carries; the user-info keys are the field names.
struct HandoffPayload {
    std::int64_t schemaVersion = 1;
    std::string stationID;
    std::string stationName;
    std::string streamURL;
    std::optional<std::string> favicon;
    std::string sourceDeviceID;
    std::optional<std::string> nowPlayingArtist;
    std::optional<std::string> nowPlayingTitle;

    nlohmann::json userInfo() const;
    // Nothing when a required text is missing or mistyped, or the version is
    // above 1 (an absent or non-integer version counts as 1).
    static std::optional<HandoffPayload> fromUserInfo(const nlohmann::json& userInfo);

    friend bool operator==(const HandoffPayload&, const HandoffPayload&) = default;
};

// The published activity: one JSON record in the cloud store under
// activityType, replaced whole by every publication.
struct HandoffRecord {
    static constexpr const char* activityType = "app.tavelo.Tavelo.nowPlaying";

    HandoffPayload payload;
    std::string title;         // the station's full name
    std::string device;        // the publishing device's display name
    double madeCurrentAt = 0;  // seconds since 1970

    std::string encode() const;
    // Nothing (and error set) when the bytes are not such a record.
    static std::optional<HandoffRecord> decode(std::string_view bytes, std::string* error = nullptr);
};

}  // namespace tavelo
