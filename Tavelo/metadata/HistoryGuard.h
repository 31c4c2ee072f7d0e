#pragma once

#include <array>
#include <string_view>

namespace tavelo {

// Decides whether an artist/title pair is a song worth keeping in the song
// history, or the station talking about itself. Pure functions, any thread.
class HistoryGuard {
public:
    static bool isJunk(std::string_view text);
    static bool shouldRecord(std::string_view artist, std::string_view title, std::string_view stationName);

    static const std::array<std::string_view, 11> junkValues;
    static const std::array<std::string_view, 5> stationStopWords;
    static const std::array<std::string_view, 37> nonSongPhrases;
};

}  // namespace tavelo
