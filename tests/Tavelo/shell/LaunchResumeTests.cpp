/*
 * Checks what the player does after a launch, for a table of stored settings, favorites and
 * commands. Each case writes the settings, schedules the resume, changes the settings again and
 * then moves virtual time to 700 ms and on to 800 ms. The transport calls up to 700 ms are the
 * baseline, so only what happens in the last 100 ms counts as the resume's doing. The last test
 * runs the whole delay without setting up favorites and expects neither log lines nor transport
 * calls.
 */
#include "Tavelo/shell/LaunchResume.h"

#include "tests/Tavelo/playback/PlaybackTestHarness.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

// `absent` removes the key. `lowerCase` stores the right identifier in other letters, which must
// not match: playing then falls back to the first favorite, and selecting does nothing.
enum class StoredID { exact, lowerCase, absent };
enum class Outcome { nothing, playsLast, playsFirst, selectsLast, keepsCommand };

// The table fills the fields by position, and three of them are bool: swapping two of those still
// compiles but changes what the cases mean.
struct ResumeCase {
    const char* name;
    // No value removes the setting. The table expects that to act like "lastState": play if it was
    // playing at quit, else only select.
    std::optional<std::string> mode;
    bool wasPlaying;
    StoredID id;
    bool emptyFavorites;
    bool commandWithinDelay;
    Outcome outcome;
};

class LaunchResumeTest : public PlaybackTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(LaunchResumeTest, DecidesAtStartAndActsAfterTheDelay) {
    const ResumeCase& c = GetParam();
    auto& store = foundation::SettingsStore::standard();
    const Station first = makeStation("First");
    const Station last = makeStation("Last");
    const Station other = makeStation("Other");
    if (!c.emptyFavorites) favorites->list = {first, last};
    if (c.mode) {
        store.set("resumeOnLaunch", foundation::Value(*c.mode));
    } else {
        store.remove("resumeOnLaunch");
    }
    store.set(settingsKey::wasPlayingOnQuit, foundation::Value(c.wasPlaying));
    std::string id = last.id.uuidString();
    if (c.id == StoredID::lowerCase) std::transform(id.begin(), id.end(), id.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (c.id == StoredID::absent) {
        store.remove(settingsKey::currentStationID);
    } else {
        store.set(settingsKey::currentStationID, foundation::Value(id));
    }
    makePlayer();

    auto pending = LaunchResume::schedule(player, favorites, defaults());
    // Settings changed after the decision do not change it.
    store.set("resumeOnLaunch", foundation::Value(std::string("always")));
    // For a case with "lastState" and false, a late read would find "always" and true, and play
    // where the case expects a selection.
    store.set(settingsKey::wasPlayingOnQuit, foundation::Value(!c.wasPlaying));
    vt.advance(700ms);
    if (c.commandWithinDelay) {
        PlaybackController::execute(command(PlaybackCommandAction::playStation(other),
                                            PlaybackCommandContext::preserve(), PlaybackCommandSource::incomingURL));
    }
    // Taken after the command, if there was one, so that its own transport calls are not counted
    // as the resume's.
    const auto before = transportCalls();
    vt.advance(100ms);
    vt.runUntilIdle();
    const auto after = transportCalls();
    // The list of calls only grows, so the new ones are its tail: with 3 calls before and 5 after,
    // the last 2 remain.
    const std::vector<std::string> added(after.begin() + static_cast<long>(before.size()), after.end());

    switch (c.outcome) {
    case Outcome::nothing:
        EXPECT_TRUE(added.empty());
        EXPECT_FALSE(player->currentStation());
        EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
        break;
    case Outcome::playsLast:
    case Outcome::playsFirst: {
        const Station& expected = c.outcome == Outcome::playsLast ? last : first;
        ASSERT_TRUE(player->currentStation());
        EXPECT_EQ(player->currentStation()->id, expected.id);
        EXPECT_TRUE(isActive(player->playbackPhase()));
        // The station's name must turn up in a call added after 700 ms, which shows that the
        // playing was started by the resume and not earlier.
        EXPECT_TRUE(std::any_of(added.begin(), added.end(),
                                [&](const std::string& call) { return call.find(expected.name) != std::string::npos; }))
            << ::testing::PrintToString(added);
        break;
    }
    case Outcome::selectsLast:
        ASSERT_TRUE(player->currentStation());
        EXPECT_EQ(player->currentStation()->id, last.id);
        EXPECT_EQ(player->playbackPhase(), PlaybackPhase::loaded);
        // `rfind` with position 0 only matches at the start, so calls that begin with "play" fail
        // and others are allowed.
        for (const auto& call : added) EXPECT_EQ(call.rfind("play", 0), std::string::npos) << call;
        break;
    case Outcome::keepsCommand:
        ASSERT_TRUE(player->currentStation());
        EXPECT_EQ(player->currentStation()->id, other.id);
        // The command's station is still current and nothing was added, so the resume neither
        // replaced it nor started it a second time.
        EXPECT_TRUE(added.empty()) << ::testing::PrintToString(added);
        break;
    }
}

const std::optional<std::string> always = "always";
const std::optional<std::string> lastState = "lastState";
const std::optional<std::string> absentMode = std::nullopt;

// The last argument turns `name` into a part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchResumeTest,
    ::testing::Values(
        ResumeCase{"AlwaysPlaysTheLastStation", always, false, StoredID::exact, false, false, Outcome::playsLast},
        ResumeCase{"LastStateNotPlayingOnlySelects", lastState, false, StoredID::exact, false, false,
                   Outcome::selectsLast},
        ResumeCase{"WasPlayingPlaysWhateverTheMode", lastState, true, StoredID::exact, false, false,
                   Outcome::playsLast},
        ResumeCase{"AbsentModeWasPlayingPlays", absentMode, true, StoredID::exact, false, false, Outcome::playsLast},
        ResumeCase{"AbsentModeNotPlayingSelects", absentMode, false, StoredID::exact, false, false,
                   Outcome::selectsLast},
        ResumeCase{"ModeIsCaseSensitive", std::optional<std::string>("Always"), false, StoredID::exact, false, false,
                   Outcome::selectsLast},
        ResumeCase{"PlayWithOtherLetterCasePlaysTheFirst", always, false, StoredID::lowerCase, false, false,
                   Outcome::playsFirst},
        ResumeCase{"PlayWithoutStoredStationPlaysTheFirst", always, false, StoredID::absent, false, false,
                   Outcome::playsFirst},
        ResumeCase{"SelectWithOtherLetterCaseDoesNothing", lastState, false, StoredID::lowerCase, false, false,
                   Outcome::nothing},
        ResumeCase{"SelectWithoutStoredStationDoesNothing", lastState, false, StoredID::absent, false, false,
                   Outcome::nothing},
        ResumeCase{"PlayWithEmptyFavoritesDoesNothing", always, true, StoredID::exact, true, false, Outcome::nothing},
        ResumeCase{"SelectWithEmptyFavoritesDoesNothing", lastState, false, StoredID::exact, true, false,
                   Outcome::nothing},
        ResumeCase{"CommandWithinTheDelayWinsOverPlay", always, true, StoredID::exact, false, true,
                   Outcome::keepsCommand},
        ResumeCase{"CommandWithinTheDelayWinsOverSelect", lastState, false, StoredID::exact, false, true,
                   Outcome::keepsCommand}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, LaunchPathsLogNothingWithoutData) {
    makePlayer();
    auto& store = foundation::SettingsStore::standard();
    store.set("resumeOnLaunch", foundation::Value(std::string("always")));
    auto pending = LaunchResume::schedule(player, favorites, defaults());
    // Counted after scheduling, so lines logged while the player was made do not matter.
    const auto linesBefore = sink.entries().size();
    vt.advance(LaunchResume::delay);
    vt.runUntilIdle();
    EXPECT_EQ(sink.entries().size(), linesBefore);
    EXPECT_TRUE(transportCalls().empty());
    // The settings store is shared, so the value is taken out again for the tests that follow.
    store.remove("resumeOnLaunch");
}

}  // namespace
}  // namespace tavelo::testing
