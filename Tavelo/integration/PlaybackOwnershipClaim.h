#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

// The record that says which device plays now, as one compact JSON object
// stored as bytes in the cloud store. Times are seconds since 1970.
struct PlaybackOwnershipClaim {
    std::string claimID;
    std::string deviceID;
    std::string deviceName;
    std::string platform;
    std::optional<std::string> stationID;
    double createdAt = 0;
    double expiresAt = 0;
    std::optional<std::string> reason;          // "handoff" for a handoff claim
    std::optional<std::string> targetDeviceID;  // handoff claim: the device that must stop

    // Sorted keys, absent optionals left out: the same claim gives the same bytes.
    std::string encode() const;
    // Nothing (and error set) when the text is not one object with the required
    // keys of the right types. Unknown keys are ignored.
    static std::optional<PlaybackOwnershipClaim> decode(std::string_view bytes, std::string* error = nullptr);

    friend bool operator==(const PlaybackOwnershipClaim&, const PlaybackOwnershipClaim&) = default;
};

}  // namespace tavelo
