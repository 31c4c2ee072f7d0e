/*
 * These tests check how catalogue tracks are scored against a requested artist and title, and how
 * a winner is picked from a list. The score() helper prepares the requested title as the scorer
 * expects it: the edition marker and the title without trailing descriptors are derived first,
 * then passed in beside the raw title. The first tests fix single scores and penalty ranks. The
 * later ones feed lists to bestMatch(), whose outcome depends on the gap between those scores, so
 * a changed penalty can also turn a clear winner into an ambiguous result.
 */
#include "Tavelo/metadata/TrackScoring.h"
#include "Tavelo/metadata/TextMatchNormalizer.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using OptView = std::optional<std::string_view>;

// The two URLs are the same for every track, so two tracks differ only in title, artist and album.
// The default album costs nothing: "Song" by "Artist" on it scores a full 1.0.
ITunesTrack track(std::string title, std::string artist, std::optional<std::string> album = "Album") {
    return {std::move(title), std::move(artist), "https://a/100x100bb.jpg", "https://m/1", std::move(album)};
}

// An absent title leaves both the marker and the cleaned title absent. The views passed on borrow
// from the locals marker and cleaned, which therefore have to stay alive until scoreTrack()
// returns.
double score(const ITunesTrack& t, OptView artist, OptView title) {
    const auto marker = TextMatchNormalizer::editionMarker(title);
    std::optional<std::string> cleaned;
    if (title) cleaned = TextMatchNormalizer::strippingTrailingDescriptors(*title).base;
    OptView markerView, cleanedView;
    if (marker) markerView = *marker;
    if (cleaned) cleanedView = *cleaned;
    return TrackScoring::scoreTrack(t, artist, title, cleanedView, markerView);
}

TEST(TrackScoringTest, PrefersThePlainStudioVersion) {
    struct Case {
        ITunesTrack track;
        OptView artist, title;
        double expected;
    };
    // Expected values are spelt out as sums of penalties. A live take on a live album asked for as
    // plain "Song" gets 1.0 - 0.72 - 0.05 - 0.15 = 0.08, while asking for "Song (Live)" lifts the
    // same track to 1.1. The remaster rows show that a bracketed suffix costs 0.05 more than one
    // after a dash: 0.71 against 0.76.
    const Case cases[] = {
        {track("Song", "Artist"), "Artist", "Song", 1.0},
        {track("Song (Live)", "Artist", "Live at the Arena"), "Artist", "Song", 1.0 - 0.72 - 0.05 - 0.15},
        {track("Song (Live)", "Artist", "Live at the Arena"), "Artist", "Song (Live)", 1.1},
        {track("Song (Live)", "Artist", "Greatest Hits"), "Artist", "Song (Live)", 1.1 - 0.15},
        {track("Song - Remastered 2011", "Artist"), "Artist", "Song", 1.0 - 0.24},
        {track("Song (Remastered)", "Artist"), "Artist", "Song", 1.0 - 0.24 - 0.05},
        {track("Song", "Artist", "The Very Best of Artist"), "Artist", "Song", 0.85},
        {track("Song (Radio Edit)", "Artist"), "Artist", "Song", 1.0 - 0.08 - 0.05},
        {track("Song (Radio Edit)", "Artist"), "Artist", "Song (Radio Edit)", 1.1},
        {track("Song", "Artist"), std::nullopt, "Artist Song", 1.0},  // every word present: at least 0.85
        {track("Song", "Artist"), "Artist", std::nullopt, 1.0},
        {track("Other", "Nobody"), std::nullopt, "Song", 0.0},
    };
    // The tolerance absorbs rounding, since sums such as 1.0 - 0.24 - 0.05 have no exact double
    // value.
    for (const auto& c : cases)
        EXPECT_NEAR(score(c.track, c.artist, c.title), c.expected, 1e-9) << c.track.trackName << " / " << c.track.artistName;
}

TEST(TrackScoringTest, AnUnrelatedTitleByTheArtistHalfMatches) {
    // The two titles share no letter, so the title adds nothing and the exact artist alone gives
    // 0.5.
    const double s = score(track("Zzzzzzzzz", "Artist"), "Artist", "Abcdefghij");
    EXPECT_NEAR(s, 0.5, 1e-9);
}

TEST(TrackScoringTest, VersionPenaltyRanks) {
    // Ranks rise from 0 for a plain title to 9 for a live one. "Radio Edit" also contains "Edit",
    // so the longer phrase has to win to get 1 and not 2. The upper-case row shows that case is
    // ignored.
    const std::pair<std::string, int> cases[] = {
        {"Song", 0},          {"Song (Radio Edit)", 1}, {"Song (Edit)", 2},  {"Song - Remastered", 3},
        {"Song (Extended Mix)", 4}, {"Song (Deluxe)", 5}, {"Song (Acoustic)", 6}, {"Song (Demo)", 7},
        {"Song (Remix)", 8},  {"Song - Live", 9},       {"SONG (LIVE)", 9},
    };
    for (const auto& [title, rank] : cases) EXPECT_EQ(TrackScoring::versionPenaltyRank(title), rank) << title;
}

TEST(TrackScoringTest, BestMatchAndAmbiguity) {
    using O = TrackScoring::Outcome;
    // Scores come straight from the titles' penalties, so each case sets its own margin.
    const auto studio = track("Song", "Artist");                    // 1.0
    {
        // The live take comes first, so simply returning the first track would fail here. It
        // scores 1.0 - 0.72 - 0.05 = 0.23.
        const auto result = TrackScoring::bestMatch({track("Song (Live)", "Artist"), studio}, "Artist", "Song");
        // The assertion ends the test on any other outcome, before result.best is dereferenced.
        ASSERT_EQ(result.outcome, O::best);
        EXPECT_EQ(result.best->track, studio);  // studio beats live
    }
    {
        const auto remaster = track("Song (2011 Remaster)", "Artist");
        // The scores are 0.71 for the bracketed remaster, 0.85 for the compilation and 1.0 for the
        // studio track, which is again placed last.
        const auto result = TrackScoring::bestMatch({remaster, track("Song", "Artist", "Greatest Hits"), studio},
                                                    "Artist", "Song");
        ASSERT_EQ(result.outcome, O::best);
        EXPECT_EQ(result.best->track, studio);  // beats remaster and compilation
    }
    {
        // Versions by one artist are no rivals, also when spelt with "The".
        const auto result = TrackScoring::bestMatch(
            {studio, track("Song", "The Artist", "Album"), track("Song (Radio Edit)", "Artist")}, "Artist", "Song");
        ASSERT_EQ(result.outcome, O::best);
        EXPECT_EQ(result.best->track, studio);
    }
    {
        // Another artist at the same score: ambiguous (a tie would go to the earlier track).
        const auto result =
            TrackScoring::bestMatch({track("Song", "Artist"), track("Song", "Artista")}, std::nullopt, "Song");
        EXPECT_EQ(result.outcome, O::ambiguous);
    }
    // With no candidates there is nothing to choose. A lone candidate that does not resemble the
    // request is not chosen either, even though it has no rival.
    EXPECT_EQ(TrackScoring::bestMatch({}, "Artist", "Song").outcome, O::none);
    EXPECT_EQ(TrackScoring::bestMatch({track("Zzz", "Qqq")}, std::nullopt, "Song").outcome, O::none);
}

// A rival by another artist makes the result ambiguous when it scores less than 0.08 below the
// leader. The cases lie close to both sides of that margin.
TEST(TrackScoringTest, AmbiguityMargin) {
    struct Case {
        ITunesTrack rival;
        OptView artist;
        TrackScoring::Outcome expected;
    };
    const auto studio = track("Song", "Artist");  // scores 1.0 in every case
    // The last two rows differ by one letter from the requested artist, which carries half the
    // score. One change in seven letters gives 0.5 + 0.5 * 6/7 = 0.929, a gap of 0.071 and so
    // ambiguous. One in six gives 0.5 + 0.5 * 5/6 = 0.917, a gap of 0.083 and so a clear winner.
    const Case cases[] = {
        // 1.0 against 0.92: the difference is just under 0.08 in double precision.
        {track("Song - Radio Edit", "Other"), std::nullopt, TrackScoring::Outcome::ambiguous},
        {track("Song", "Other", "Live in Paris"), std::nullopt, TrackScoring::Outcome::best},  // 0.85
        {track("Song", "Artists"), "Artist", TrackScoring::Outcome::ambiguous},                 // 0.929
        {track("Song", "Artisz"), "Artist", TrackScoring::Outcome::best},                       // 0.917
    };
    for (const auto& c : cases) {
        const auto result = TrackScoring::bestMatch({studio, c.rival}, c.artist, "Song");
        EXPECT_EQ(result.outcome, c.expected) << c.rival.trackName << " / " << c.rival.artistName;
        // The guard looks at the actual outcome, not the expected one, so a wrong outcome is
        // reported above without dereferencing result.best.
        if (result.outcome == TrackScoring::Outcome::best) {
            EXPECT_EQ(result.best->track, studio);
        }
    }
}

}  // namespace
}  // namespace tavelo
