#pragma once
// The files the application writes for the widget and the widget reads: the
// snapshot records, their JSON form, where they lie and how logos are named.
// Built into both the application and the widget plug-in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

struct HomeWidgetStation {
    std::string id;  // upper-case UUID text
    std::string name;
    std::optional<std::string> logoToken;
    friend bool operator==(const HomeWidgetStation&, const HomeWidgetStation&) = default;
};

struct HomeWidgetPlayback {
    bool isPlaying = false;
    std::optional<std::string> artist;
    std::optional<std::string> title;
    friend bool operator==(const HomeWidgetPlayback&, const HomeWidgetPlayback&) = default;
};

struct HomeWidgetSnapshot {
    std::vector<HomeWidgetStation> stations;
    std::optional<HomeWidgetStation> current;
    HomeWidgetPlayback playback;
    std::optional<std::vector<HomeWidgetStation>> allStations;

    // Compact JSON with sorted keys and no nulls: equal snapshots give equal bytes.
    std::string encode() const;
    // Nothing when a required key is missing or any value has the wrong type;
    // null optionals and unknown keys are accepted.
    static std::optional<HomeWidgetSnapshot> decode(std::string_view bytes);

    // The station with that id: in `current`, then `stations`, then `allStations`.
    std::optional<HomeWidgetStation> station(std::string_view withID) const;

    friend bool operator==(const HomeWidgetSnapshot&, const HomeWidgetSnapshot&) = default;
};

// A snapshot file larger than this is not read.
inline constexpr std::size_t kHomeWidgetSnapshotMaxBytes = 1024 * 1024;

// Paths inside the shared container; nothing without a container.
std::optional<std::filesystem::path> homeWidgetSnapshotURL(const std::optional<std::filesystem::path>& container);
std::optional<std::filesystem::path> homeWidgetLogosDirectoryURL(const std::optional<std::filesystem::path>& container);
// "<id>-<token>.png" in the logos folder; nothing unless the id is a UUID
// text and the token 1 to 13 of [0-9a-z], so no name can leave the folder.
std::optional<std::filesystem::path> homeWidgetLogoFileURL(const std::optional<std::filesystem::path>& container,
                                                           std::string_view stationID, std::string_view logoToken);
std::string homeWidgetLogoFileName(std::string_view stationID, std::string_view logoToken);

// 64-bit FNV-1a of the URL's bytes in base 36 (0-9a-z), no padding.
std::string homeWidgetLogoToken(std::string_view logoURL);

// Reads the snapshot file (at most kHomeWidgetSnapshotMaxBytes); nothing when
// absent, too large or unreadable.
std::optional<HomeWidgetSnapshot> readHomeWidgetSnapshot(const std::filesystem::path& file);

}  // namespace tavelo
