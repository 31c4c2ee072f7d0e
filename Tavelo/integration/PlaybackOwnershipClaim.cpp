/*
 * Converts an ownership claim to JSON text and back. Writing leaves out optional fields that are
 * not set; reading first looks up the required keys, then the optional ones, and gives up at the
 * first problem with a message that names the key. Types are checked here, not values, so a claim
 * whose expiresAt has passed still decodes.
 */
#include "Tavelo/integration/PlaybackOwnershipClaim.h"

#include "Platform/foundation/Json.h"

namespace tavelo {

namespace {

// A claim is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxClaimBytes = 64 * 1024;

}  // namespace

std::string PlaybackOwnershipClaim::encode() const {
    // nlohmann::json keeps its keys sorted, so the order of these assignments doesn't affect the
    // bytes.
    nlohmann::json object = nlohmann::json::object();
    object["claimID"] = claimID;
    object["deviceID"] = deviceID;
    object["deviceName"] = deviceName;
    object["platform"] = platform;
    if (stationID) object["stationID"] = *stationID;
    object["createdAt"] = createdAt;
    object["expiresAt"] = expiresAt;
    if (reason) object["reason"] = *reason;
    if (targetDeviceID) object["targetDeviceID"] = *targetDeviceID;
    return foundation::dumpJson(object);
}

std::optional<PlaybackOwnershipClaim> PlaybackOwnershipClaim::decode(std::string_view bytes, std::string* error) {
    // Lets each check report and leave in one return statement; error may be null, and stays
    // untouched when decoding succeeds.
    auto fail = [error](std::string why) -> std::optional<PlaybackOwnershipClaim> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const auto json = foundation::parseJson(bytes, kMaxClaimBytes, 8);
    if (!json) return fail("The data is not valid JSON.");
    if (!json->is_object()) return fail("The data is not a JSON object.");
    // A missing key and one of another type both give nothing, which is why the messages for
    // required keys name both causes.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = json->find(key);
        if (it == json->end()) return std::nullopt;
        return foundation::jsonString(*it);
    };
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = json->find(key);
        if (it == json->end()) return std::nullopt;
        return foundation::jsonReal(*it);
    };
    PlaybackOwnershipClaim claim;
    const auto claimID = text("claimID");
    const auto deviceID = text("deviceID");
    const auto deviceName = text("deviceName");
    const auto platform = text("platform");
    const auto createdAt = number("createdAt");
    const auto expiresAt = number("expiresAt");
    if (!claimID) return fail("Missing or mistyped key \"claimID\".");
    if (!deviceID) return fail("Missing or mistyped key \"deviceID\".");
    if (!deviceName) return fail("Missing or mistyped key \"deviceName\".");
    if (!platform) return fail("Missing or mistyped key \"platform\".");
    if (!createdAt) return fail("Missing or mistyped key \"createdAt\".");
    if (!expiresAt) return fail("Missing or mistyped key \"expiresAt\".");
    claim.claimID = *claimID;
    claim.deviceID = *deviceID;
    claim.deviceName = *deviceName;
    claim.platform = *platform;
    claim.createdAt = *createdAt;
    claim.expiresAt = *expiresAt;
    // Optional keys: null counts as absent, another type makes the record unreadable.
    for (auto [key, field] : {std::pair{"stationID", &claim.stationID}, std::pair{"reason", &claim.reason},
                              std::pair{"targetDeviceID", &claim.targetDeviceID}}) {
        // Looked up directly instead of through text, which can't tell an absent key from a
        // mistyped one: "reason": null is skipped, "reason": 5 fails.
        auto it = json->find(key);
        if (it == json->end() || it->is_null()) continue;
        auto value = foundation::jsonString(*it);
        if (!value) return fail(std::string("Mistyped key \"") + key + "\".");
        *field = std::move(value);
    }
    return claim;
}

}  // namespace tavelo
