#pragma once

#include "Tavelo/metadata/ITunesTrack.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// Scores catalog tracks against what was searched for and picks the best one,
// preferring the plain studio version and refusing to choose between artists
// that score almost alike. Pure functions.
class TrackScoring {
public:
    struct Best {
        ITunesTrack track;
        double score = 0;
    };
    enum class Outcome { best, ambiguous, none };
    struct BestMatchOutcome {
        Outcome outcome = Outcome::none;
        std::optional<Best> best{};  // with Outcome::best only
    };

    // The winner must lead every track by another artist by at least this much.
    static constexpr double ambiguityMargin = 0.08;

    // `artist` and `title` come already stripped of featured artists.
    static BestMatchOutcome bestMatch(const std::vector<ITunesTrack>& tracks, std::optional<std::string_view> artist,
                                      std::optional<std::string_view> title);
    // 0 rejects; values below 0 and above 1 occur.
    static double scoreTrack(const ITunesTrack& track, std::optional<std::string_view> artist,
                             std::optional<std::string_view> title, std::optional<std::string_view> cleanedTitle,
                             std::optional<std::string_view> editionMarker);
    static int versionPenaltyRank(std::string_view text);
    static std::set<std::string> wordSet(std::string_view text);

    static const std::array<std::string_view, 12> compilationAlbumTerms;
    static const std::array<std::string_view, 5> liveAlbumTerms;
};

}  // namespace tavelo
