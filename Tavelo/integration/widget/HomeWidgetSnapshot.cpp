/*
 * Turns widget snapshots into JSON and back, brings them within the size limits, and derives the
 * paths and names of logo files. fitHomeWidgetSnapshot has to run before encode when the bytes go
 * to the file, because encode checks no limit and readHomeWidgetSnapshot refuses anything over
 * kHomeWidgetSnapshotMaxBytes. Reading passes from there through decode to the small record
 * parsers, where one malformed record rejects the whole snapshot. The functions keep no state
 * between calls.
 */
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/Json.h"
#include "Platform/text/Graphemes.h"

#include <algorithm>
#include <cctype>

namespace tavelo {

namespace {

using nlohmann::json;

// fitHomeWidgetSnapshot dumps this same object to learn how many bytes a station takes, so encode
// must go on writing stations through it.
json stationJson(const HomeWidgetStation& s) {
    json o = {{"id", s.id}, {"name", s.name}};
    if (s.logoToken) o["logoToken"] = *s.logoToken;
    return o;
}

// An optional key: absent or null is no value; another type fails.
bool optionalText(const json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Checks only that id and name are strings, not what they hold. An id that is no UUID passes here
// and is refused later by homeWidgetLogoFileURL.
std::optional<HomeWidgetStation> stationFrom(const json& o) {
    if (!o.is_object()) return std::nullopt;
    auto id = o.find("id");
    auto name = o.find("name");
    if (id == o.end() || !id->is_string() || name == o.end() || !name->is_string()) return std::nullopt;
    HomeWidgetStation s{id->get<std::string>(), name->get<std::string>(), std::nullopt};
    if (!optionalText(o, "logoToken", s.logoToken)) return std::nullopt;
    return s;
}

// An empty array gives an empty list, while nothing means a malformed one; callers rely on that
// difference.
std::optional<std::vector<HomeWidgetStation>> stationsFrom(const json& a) {
    if (!a.is_array()) return std::nullopt;
    std::vector<HomeWidgetStation> out;
    for (const auto& item : a) {
        auto s = stationFrom(item);
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

// Accepts the 8-4-4-4-12 layout with hex digits of either case.
bool isUuidText(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters: isxdigit is undefined for negative values, which a plain char above
        // 0x7f may have.
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Thirteen digits hold any 64-bit value in base 36, since 36^12 is below 2^64 and 36^13 above it.
// Every token of homeWidgetLogoToken therefore passes.
bool isToken(std::string_view t) {
    return !t.empty() && t.size() <= 13 &&
           std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

std::string HomeWidgetSnapshot::encode() const {
    json o = json::object();
    // Set before the loop so that an empty list is still written as []; decode refuses a snapshot
    // without this key.
    o["stations"] = json::array();
    for (const auto& s : stations) o["stations"].push_back(stationJson(s));
    if (current) o["current"] = stationJson(*current);
    json p = {{"isPlaying", playback.isPlaying}};
    if (playback.artist) p["artist"] = *playback.artist;
    if (playback.title) p["title"] = *playback.title;
    o["playback"] = p;
    // An absent list and an empty one stay distinct: the first leaves the key out, the second
    // writes [], and decode gives each back as it was.
    if (allStations) {
        o["allStations"] = json::array();
        for (const auto& s : *allStations) o["allStations"].push_back(stationJson(s));
    }
    return foundation::dumpJson(o);
}

std::optional<HomeWidgetSnapshot> HomeWidgetSnapshot::decode(std::string_view bytes) {
    const auto o = foundation::parseJson(bytes, kHomeWidgetSnapshotMaxBytes, 16);
    if (!o || !o->is_object()) return std::nullopt;
    HomeWidgetSnapshot snapshot;
    auto stations = o->find("stations");
    auto playback = o->find("playback");
    if (stations == o->end() || playback == o->end() || !playback->is_object()) return std::nullopt;
    auto list = stationsFrom(*stations);
    if (!list) return std::nullopt;
    snapshot.stations = std::move(*list);
    auto playing = playback->find("isPlaying");
    if (playing == playback->end() || !playing->is_boolean()) return std::nullopt;
    snapshot.playback.isPlaying = playing->get<bool>();
    if (!optionalText(*playback, "artist", snapshot.playback.artist)) return std::nullopt;
    if (!optionalText(*playback, "title", snapshot.playback.title)) return std::nullopt;
    if (auto current = o->find("current"); current != o->end() && !current->is_null()) {
        snapshot.current = stationFrom(*current);
        // Here nothing from stationFrom means a malformed station, as absent and null were ruled
        // out above.
        if (!snapshot.current) return std::nullopt;
    }
    if (auto all = o->find("allStations"); all != o->end() && !all->is_null()) {
        snapshot.allStations = stationsFrom(*all);
        if (!snapshot.allStations) return std::nullopt;
    }
    return snapshot;
}

// Cuts the texts first, so that the size measured afterwards is that of the final names. Ids and
// logo tokens are left whole, because lookups and file names need them exact.
void fitHomeWidgetSnapshot(HomeWidgetSnapshot& snapshot) {
    auto cut = [](std::string& text) {
        // A character lying across the limit is dropped entirely, so the result may be a few bytes
        // shorter than the limit.
        if (text.size() > kHomeWidgetTextMaxBytes)
            text.resize(text::graphemeBoundaryAtOrBefore(text, kHomeWidgetTextMaxBytes));
    };
    for (auto& s : snapshot.stations) cut(s.name);
    if (snapshot.current) cut(snapshot.current->name);
    if (snapshot.playback.artist) cut(*snapshot.playback.artist);
    if (snapshot.playback.title) cut(*snapshot.playback.title);
    if (!snapshot.allStations) return;
    auto& all = *snapshot.allStations;
    if (all.size() > kHomeWidgetChoiceMaxStations) all.resize(kHomeWidgetChoiceMaxStations);
    for (auto& s : all) cut(s.name);
    // The rest holds at most four stations of cut names: far below the limit.
    std::size_t size = snapshot.encode().size();
    // The size is kept up to date by subtraction, so the whole snapshot is encoded once and not
    // again for each station removed.
    while (size > kHomeWidgetSnapshotMaxBytes && !all.empty()) {
        // A station takes its own JSON and the comma before it, except the last one left. With
        // stations of 60 and 50 bytes the array has 2 + 60 + 1 + 50 = 113 bytes; removing them
        // subtracts 51, then 60, and leaves the 2 of [].
        size -= foundation::dumpJson(stationJson(all.back())).size() + (all.size() > 1 ? 1 : 0);
        all.pop_back();
    }
}

// Compares ids byte for byte, so a lower-case spelling of an upper-case id finds nothing. The
// caller gets a copy.
std::optional<HomeWidgetStation> HomeWidgetSnapshot::station(std::string_view withID) const {
    if (current && current->id == withID) return current;
    for (const auto& s : stations)
        if (s.id == withID) return s;
    if (allStations)
        for (const auto& s : *allStations)
            if (s.id == withID) return s;
    return std::nullopt;
}

std::optional<std::filesystem::path> homeWidgetSnapshotURL(const std::optional<std::filesystem::path>& container) {
    if (!container) return std::nullopt;
    return *container / "homeWidgetSnapshot.json";
}

std::optional<std::filesystem::path> homeWidgetLogosDirectoryURL(
    const std::optional<std::filesystem::path>& container) {
    if (!container) return std::nullopt;
    return *container / "logos";
}

// Joins the parts unchecked; homeWidgetLogoFileURL validates both before it uses the name in a
// path.
std::string homeWidgetLogoFileName(std::string_view stationID, std::string_view logoToken) {
    return std::string(stationID) + "-" + std::string(logoToken) + ".png";
}

std::optional<std::filesystem::path> homeWidgetLogoFileURL(const std::optional<std::filesystem::path>& container,
                                                           std::string_view stationID, std::string_view logoToken) {
    auto logos = homeWidgetLogosDirectoryURL(container);
    if (!logos || !isUuidText(stationID) || !isToken(logoToken)) return std::nullopt;
    return *logos / homeWidgetLogoFileName(stationID, logoToken);
}

std::string homeWidgetLogoToken(std::string_view logoURL) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Bytes are taken as unsigned, or those above 0x7f would be sign-extended and change the upper
    // bits of the hash.
    for (unsigned char byte : logoURL) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string token;
    // The body runs at least once, so a hash of 0 gives "0" and not an empty token, which isToken
    // would refuse.
    do {
        token.push_back(digits[hash % 36]);
        hash /= 36;
    } while (hash != 0);
    // Digits come out lowest first: 71 gives 'z' (35) and then '1', which reversed reads "1z".
    std::reverse(token.begin(), token.end());
    return token;
}

std::optional<HomeWidgetSnapshot> readHomeWidgetSnapshot(const std::filesystem::path& file) {
    // Never through a link: the file is the application's, in the container itself.
    auto read = foundation::readFileLimited(file, kHomeWidgetSnapshotMaxBytes, true);
    if (read.status != foundation::FileReadResult::Status::ok) return std::nullopt;
    return HomeWidgetSnapshot::decode(read.bytes);
}

}  // namespace tavelo
