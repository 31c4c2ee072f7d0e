/*
 * Pins down the playback command values: which phases count as active, the exact texts behind the
 * enums, and the payloads that actions, contexts and results carry. The text tests go both ways,
 * from enumerator to text and back, and feed in a wrongly cased text to show that matching is
 * case-sensitive. The payload tests read a value through accessors that come back empty when it
 * was built as another kind. No state is shared, so the tests can run in any order.
 */
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/PlaybackPhase.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace tavelo;

TEST(PlaybackPhaseTest, ActiveSetIsStartingThroughRecovering) {
    // Loaded and failed sit with stopped on the inactive side, while starting, buffering and
    // recovering are active although they are not playing.
    const std::pair<PlaybackPhase, bool> table[] = {
        {PlaybackPhase::stopped, false},  {PlaybackPhase::loaded, false},  {PlaybackPhase::starting, true},
        {PlaybackPhase::buffering, true}, {PlaybackPhase::playing, true},  {PlaybackPhase::recovering, true},
        {PlaybackPhase::failed, false},
    };
    for (auto [phase, active] : table) EXPECT_EQ(isActive(phase), active) << static_cast<int>(phase);
}

TEST(PlaybackCommandSourceTest, RawValuesRoundTripExactly) {
    // The position in this array is the enumerator's number, so inserting or reordering a source
    // shifts the texts and fails here; 6, for instance, must be carPlay.
    const char* names[] = {"userInterface", "shortcut", "spotlight",   "handoff",       "quickAction", "incomingURL",
                           "carPlay",       "watch",    "watchWidget", "remoteCommand", "launch"};
    for (int i = 0; i < 11; ++i) {
        const auto source = static_cast<PlaybackCommandSource>(i);
        EXPECT_EQ(rawValue(source), names[i]);
        EXPECT_EQ(playbackCommandSourceFromRawValue(names[i]), source);
        // Raising the first letter is enough to break a match: UserInterface must not read as
        // userInterface.
        std::string capitalised = names[i];
        capitalised[0] = static_cast<char>(std::toupper(capitalised[0]));
        EXPECT_FALSE(playbackCommandSourceFromRawValue(capitalised)) << capitalised;
    }
    EXPECT_FALSE(playbackCommandSourceFromRawValue(""));
}

TEST(PlaybackCommandErrorTest, RawValues) {
    const char* names[] = {"playbackUnavailable", "stationNotFound", "noCurrentStation", "noSourceStations"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rawValue(static_cast<PlaybackCommandError>(i)), names[i]);
        EXPECT_EQ(playbackCommandErrorFromRawValue(names[i]), static_cast<PlaybackCommandError>(i));
    }
    EXPECT_FALSE(playbackCommandErrorFromRawValue("StationNotFound"));
}

TEST(PrevNextModeTest, OnlyExactFavoritesSelectsFavorites) {
    EXPECT_EQ(prevNextModeFromSetting(std::string("favorites")), PrevNextMode::favorites);
    // Unlike the source and error lookups, the setting reader has no failure result; a miscased,
    // blank or missing text falls to smart.
    EXPECT_EQ(prevNextModeFromSetting(std::string("Favorites")), PrevNextMode::smart);
    EXPECT_EQ(prevNextModeFromSetting(std::string("")), PrevNextMode::smart);
    EXPECT_EQ(prevNextModeFromSetting(std::nullopt), PrevNextMode::smart);
    EXPECT_EQ(rawValue(PrevNextMode::smart), "smart");
    EXPECT_EQ(prevNextModeFromRawValue("favorites"), PrevNextMode::favorites);
}

TEST(PlaybackCommandTest, ActionsAndContextsCarryTheirPayloads) {
    Station station{.name = "A", .streamURL = "http://a"};
    const PlaybackCommand command{
        .source = PlaybackCommandSource::shortcut,
        .action = PlaybackCommandAction::playStation(station),
        .context = PlaybackCommandContext::active(ActiveContext::recent),
        .force = true,
        .currentBehavior = CurrentStationSelectionBehavior::restartPlayback,
        .openPlayer = false,
    };
    EXPECT_EQ(command.action.kind(), PlaybackCommandAction::Kind::playStation);
    ASSERT_TRUE(command.action.station());
    EXPECT_EQ(*command.action.station(), station);
    // A station action answers only station(); the identifier accessor stays empty, so callers
    // look at the kind or test the optional.
    EXPECT_FALSE(command.action.stationID());
    EXPECT_EQ(command.context.activeContext(), ActiveContext::recent);

    const auto byID = PlaybackCommandAction::playStationID(station.id.uuidString());
    ASSERT_TRUE(byID.stationID());
    EXPECT_EQ(*byID.stationID(), station.id.uuidString());
    EXPECT_FALSE(PlaybackCommandAction::stop().station());
    EXPECT_TRUE(PlaybackCommandContext::preserve().isPreserve());
    EXPECT_FALSE(PlaybackCommandContext::preserve().activeContext());
}

TEST(PlaybackCommandResultTest, StopSucceedsWithNeitherField) {
    const auto stopped = PlaybackCommandResult::success();
    EXPECT_TRUE(stopped.isSuccess());
    // Success without a station is valid, so a caller has to test isSuccess() and not the presence
    // of a station.
    EXPECT_FALSE(stopped.station);
    EXPECT_FALSE(stopped.error);
    const auto failed = PlaybackCommandResult::failure(PlaybackCommandError::noCurrentStation);
    EXPECT_FALSE(failed.isSuccess());
}
