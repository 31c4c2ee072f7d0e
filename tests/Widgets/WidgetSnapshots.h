/*
 * Builds widget snapshots in memory from fixed ids, so that a test can name the station it
 * expects.
 */
#pragma once
// Widget snapshots for the widget tests: four station ids and a snapshot of them.

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"

#include <optional>
#include <string>
#include <vector>

namespace tavelo::test {

inline const std::string A = "AAAAAAAA-0000-4000-8000-000000000001";
inline const std::string B = "BBBBBBBB-0000-4000-8000-000000000002";
inline const std::string C = "CCCCCCCC-0000-4000-8000-000000000003";
inline const std::string D = "DDDDDDDD-0000-4000-8000-000000000004";

// The playing flag is stored as given, even when there is no current station. Leaving out the last
// argument keeps allStations unset, which is not the same as an empty list.
inline HomeWidgetSnapshot snapshot(std::vector<HomeWidgetStation> stations, std::optional<HomeWidgetStation> current,
                                   bool playing = false,
                                   std::optional<std::vector<HomeWidgetStation>> all = std::nullopt) {
    HomeWidgetSnapshot s;
    s.stations = std::move(stations);
    s.current = std::move(current);
    s.playback.isPlaying = playing;
    s.allStations = std::move(all);
    return s;
}

}  // namespace tavelo::test
