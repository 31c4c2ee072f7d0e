/*
 * Turns a Backup into JSON text and back. encode builds one object, with a helper for the stations
 * and one for the setting values, and dumps it; decode parses the text, checks its shape and
 * rebuilds the records through the opposite helpers. A missing required member or an unsupported
 * value throws, so a caller gets a whole Backup or none. The two directions are not exact mirrors:
 * a setting held as a whole double can come back as an integer.
 */
#include "Tavelo/favorites/BackupDocument.h"

#include "Tavelo/model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tavelo {

using nlohmann::json;
using namespace jsoncoding;

// Doubles must be finite: the JSON library writes NaN and infinity as null, which
// backupValueFromJson refuses.
json backupValueToJson(const BackupValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return text(v);
            else
                return json(v);
        },
        value.payload);
}

BackupValue backupValueFromJson(const json& value) {
    if (value.is_boolean()) return {value.get<bool>()};
    if (value.is_number_integer()) {
        // Non-negative integers are parsed as unsigned, so 5 passes this test and stays an
        // integer. 9223372036854775808 is one more than int64 can hold and becomes a double
        // instead of wrapping to a negative number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return {static_cast<double>(value.get<std::uint64_t>())};
        return {value.get<std::int64_t>()};
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) throw JsonDecodingError("Unsupported backup value");
        // A whole number loses its fraction mark: 1.0 becomes the integer 1, while 2.5 stays a
        // double. BackupService converts it back for settings declared as double. The upper bound
        // is exclusive because 2^63 does not fit into int64, while the lower one, -2^63, does.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return {static_cast<std::int64_t>(d)};
        return {d};
    }
    if (value.is_string()) return {value.get<std::string>()};
    throw JsonDecodingError("Unsupported backup value");
}

namespace {

json stationToJson(const StationBackup& s) {
    json o = json::object();
    o["id"] = s.id.uuidString();
    o["name"] = text(s.name);
    o["streamURL"] = text(s.streamURL);
    // An absent list writes no member and an empty one writes [], so stationFromJson can tell the
    // two apart.
    if (s.catalogStreams) {
        json streams = json::array();
        for (const auto& stream : *s.catalogStreams) streams.push_back(stream.toJson());
        o["catalogStreams"] = std::move(streams);
    }
    putIfPresent(o, "faviconURL", s.faviconURL);
    putIfPresent(o, "faviconBase64", s.faviconBase64);
    putIfPresent(o, "wifiBuffer", s.wifiBuffer);
    putIfPresent(o, "cellularBuffer", s.cellularBuffer);
    putIfPresent(o, "warmupAttempts", s.warmupAttempts);
    putIfPresent(o, "warmupDelaySeconds", s.warmupDelaySeconds);
    putIfPresent(o, "volumeOffset", s.volumeOffset);
    putIfPresent(o, "fromCatalog", s.fromCatalog);
    putIfPresent(o, "excludeFromQuickActions", s.excludeFromQuickActions);
    putIfPresent(o, "warmupCooldownMinutes", s.warmupCooldownMinutes);
    putIfPresent(o, "excludeFromHistory", s.excludeFromHistory);
    putIfPresent(o, "autoShazam", s.autoShazam);
    return o;
}

// Any exception here leaves Backup::decode as well, so one bad station rejects the whole document.
StationBackup stationFromJson(const json& value) {
    const json& o = requireObject(value, "StationBackup");
    StationBackup s;
    const auto id = Uuid::parse(requiredString(o, "id"));
    if (!id) throw JsonDecodingError("StationBackup: id is no UUID");
    s.id = *id;
    s.name = requiredString(o, "name");
    s.streamURL = requiredString(o, "streamURL");
    // An explicit null counts as absent, but any other value that is no array is an error.
    if (auto it = o.find("catalogStreams"); it != o.end() && !it->is_null()) {
        if (!it->is_array()) throw JsonDecodingError("StationBackup: catalogStreams is no array");
        std::vector<FavoriteStationStream> streams;
        for (const auto& element : *it) streams.push_back(FavoriteStationStream::fromJson(element));
        s.catalogStreams = std::move(streams);
    }
    s.selectedCatalogStreamURL = optionalString(o, "selectedCatalogStreamURL");
    s.faviconURL = optionalString(o, "faviconURL");
    s.faviconBase64 = optionalString(o, "faviconBase64");
    s.wifiBuffer = optionalInteger(o, "wifiBuffer");
    s.cellularBuffer = optionalInteger(o, "cellularBuffer");
    s.warmupAttempts = optionalInteger(o, "warmupAttempts");
    s.warmupDelaySeconds = optionalReal(o, "warmupDelaySeconds");
    s.volumeOffset = optionalReal(o, "volumeOffset");
    s.fromCatalog = optionalBool(o, "fromCatalog");
    s.excludeFromQuickActions = optionalBool(o, "excludeFromQuickActions");
    s.warmupCooldownMinutes = optionalInteger(o, "warmupCooldownMinutes");
    s.excludeFromHistory = optionalBool(o, "excludeFromHistory");
    s.autoShazam = optionalBool(o, "autoShazam");
    return s;
}

}  // namespace

std::string Backup::encode() const {
    json o = json::object();  // members come out in sorted key order
    o["version"] = version;
    o["date"] = text(date);
    o["deviceType"] = text(deviceType);
    json list = json::array();
    for (const auto& s : stations) list.push_back(stationToJson(s));
    o["stations"] = std::move(list);
    json values = json::object();
    // The keys go in as they are, without the text helper that the other strings pass through.
    for (const auto& [key, value] : settings) values[key] = backupValueToJson(value);
    o["settings"] = std::move(values);
    // Indents by two spaces and keeps non-ASCII characters as UTF-8. Invalid UTF-8 is replaced by
    // U+FFFD, where the default handler would throw and lose the whole export over one bad byte.
    return o.dump(2, ' ', false, json::error_handler_t::replace);
}

Backup Backup::decode(std::string_view text) {
    // The references taken below point into root, so it must live until the Backup is filled.
    const json root = parse(text);
    const json& o = requireObject(root, "Backup");
    // All five members are checked before any is read, so a document without settings fails by
    // that name before its stations are decoded. A null still passes here and is left to the type
    // checks below.
    for (const char* key : {"version", "date", "deviceType", "stations", "settings"})
        if (!o.contains(key)) throw JsonDecodingError(std::string("Backup: missing ") + key);
    Backup b;
    // The number is only read here; BackupService::restore compares it with kCurrentVersion. A
    // document of another version must therefore still have this shape to be reported as
    // unsupported and not as unreadable.
    b.version = requiredInteger(o, "version");
    b.date = requiredString(o, "date");
    b.deviceType = requiredString(o, "deviceType");
    const json& stations = o.at("stations");
    if (!stations.is_array()) throw JsonDecodingError("Backup: stations is no array");
    for (const auto& element : stations) b.stations.push_back(stationFromJson(element));
    const json& settings = o.at("settings");
    if (!settings.is_object()) throw JsonDecodingError("Backup: settings is no object");
    // Unknown keys are kept, since restore does the filtering, but a single null, array or object
    // among the values rejects the document.
    for (const auto& [key, value] : settings.items()) b.settings.emplace(key, backupValueFromJson(value));
    return b;
}

}  // namespace tavelo
