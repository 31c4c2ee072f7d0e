/*
 * Converts the handoff record to the JSON bytes kept in the cloud store and back. encode nests the
 * payload's user info inside the record, and decode checks from the outside in: object, activity
 * type, payload, then the display fields. The key strings are the format shared with the user's
 * other devices, so a renamed key must change in both the writing and the reading method.
 */
#include "Tavelo/integration/HandoffRecord.h"

#include "Platform/foundation/Json.h"
#include "Tavelo/model/StringHelpers.h"

namespace tavelo {

namespace {

// 262,144 bytes, applied when reading only; encode does not check its output against it.
constexpr std::size_t kMaxRecordBytes = 256 * 1024;

using foundation::jsonStringAt;

}  // namespace

nlohmann::json HandoffPayload::userInfo() const {
    nlohmann::json info = nlohmann::json::object();
    info["schemaVersion"] = schemaVersion;
    info["stationID"] = stationID;
    info["stationName"] = stationName;
    info["streamURL"] = streamURL;
    // Absent optional texts are left out instead of written as null or empty, so the reader finds
    // them absent again.
    if (favicon) info["favicon"] = *favicon;
    info["sourceDeviceID"] = sourceDeviceID;
    if (nowPlayingArtist) info["nowPlayingArtist"] = *nowPlayingArtist;
    if (nowPlayingTitle) info["nowPlayingTitle"] = *nowPlayingTitle;
    return info;
}

std::optional<HandoffPayload> HandoffPayload::fromUserInfo(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return std::nullopt;
    HandoffPayload payload;
    auto stationID = jsonStringAt(userInfo, "stationID");
    auto stationName = jsonStringAt(userInfo, "stationName");
    auto streamURL = jsonStringAt(userInfo, "streamURL");
    auto sourceDeviceID = jsonStringAt(userInfo, "sourceDeviceID");
    // Without these four there is nothing to find, name, play or attribute, so the whole payload
    // is refused.
    if (!stationID || !stationName || !streamURL || !sourceDeviceID) return std::nullopt;
    // An integer 2 is read and refused below, while "2" or 2.0 is not an integer in JSON terms and
    // leaves the default of 1.
    if (auto it = userInfo.find("schemaVersion"); it != userInfo.end() && it->is_number_integer()) {
        if (auto version = foundation::jsonInteger(*it)) payload.schemaVersion = *version;
    }
    if (payload.schemaVersion > 1) return std::nullopt;
    payload.stationID = std::move(*stationID);
    payload.stationName = boundedName(*stationName);
    payload.streamURL = std::move(*streamURL);
    payload.sourceDeviceID = std::move(*sourceDeviceID);
    // The remaining texts are optional, and a missing one does not fail the payload.
    payload.favicon = jsonStringAt(userInfo, "favicon");
    payload.nowPlayingArtist = jsonStringAt(userInfo, "nowPlayingArtist");
    payload.nowPlayingTitle = jsonStringAt(userInfo, "nowPlayingTitle");
    return payload;
}

std::string HandoffRecord::encode() const {
    nlohmann::json record = nlohmann::json::object();
    record["activityType"] = activityType;
    record["payload"] = payload.userInfo();
    record["title"] = title;
    record["device"] = device;
    record["madeCurrentAt"] = madeCurrentAt;
    return foundation::dumpJson(record);
}

std::optional<HandoffRecord> HandoffRecord::decode(std::string_view bytes, std::string* error) {
    // The reason is stored only if the caller asked for it; withdrawActivity passes no error
    // string.
    auto fail = [error](const char* why) -> std::optional<HandoffRecord> {
        if (error) *error = why;
        return std::nullopt;
    };
    const auto json = foundation::parseJson(bytes, kMaxRecordBytes, 8);
    if (!json || !json->is_object()) return fail("not a JSON object");
    // A missing activity type compares unequal as well, so such a record is refused here.
    if (jsonStringAt(*json, "activityType") != std::string(activityType)) return fail("another activity type");
    auto info = json->find("payload");
    if (info == json->end()) return fail("no payload");
    auto payload = HandoffPayload::fromUserInfo(*info);
    if (!payload) return fail("unreadable payload");
    HandoffRecord record;
    record.payload = std::move(*payload);
    // Falls back to the station name, so the payload must already have been moved into the record.
    record.title = boundedName(jsonStringAt(*json, "title").value_or(record.payload.stationName));
    record.device = jsonStringAt(*json, "device").value_or("");
    // A missing time becomes 0, which is 1970. The record still decodes, but HandoffCoordinator
    // finds it far older than 600 seconds and does not offer it.
    record.madeCurrentAt = foundation::jsonRealAt(*json, "madeCurrentAt").value_or(0);
    return record;
}

}  // namespace tavelo
