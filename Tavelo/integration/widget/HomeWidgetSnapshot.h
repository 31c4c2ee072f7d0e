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

// The snapshot file's one limit: the writer keeps every file within it and the
// readers read nothing larger.
inline constexpr std::size_t kHomeWidgetSnapshotMaxBytes = 1024 * 1024;
// What the writer puts in the file: names (and song texts) cut to this many
// bytes at a character boundary, the widgets show two lines at most...
inline constexpr std::size_t kHomeWidgetTextMaxBytes = 512;
// ...and at most this many stations in `allStations`, the station chooser's list.
inline constexpr std::size_t kHomeWidgetChoiceMaxStations = 500;

// Brings a snapshot within the file's limits: texts cut, `allStations` cut to
// its first kHomeWidgetChoiceMaxStations and then shortened at its end until
// the encoded bytes fit kHomeWidgetSnapshotMaxBytes. The quick stations and
// `current` always stay.
void fitHomeWidgetSnapshot(HomeWidgetSnapshot& snapshot);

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

// Reads the snapshot file (at most kHomeWidgetSnapshotMaxBytes, never through a
// symbolic link); nothing when absent, too large, a link or unreadable.
std::optional<HomeWidgetSnapshot> readHomeWidgetSnapshot(const std::filesystem::path& file);

}  // namespace tavelo
