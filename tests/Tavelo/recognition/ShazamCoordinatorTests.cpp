// The recognition coordinator in virtual time with a scripted provider:
// one-shot requests, the automatic loop's pacing and same-song rule, manual
// tracking, their log lines, and the mended edge cases.

#include "tests/Tavelo/recognition/RecognitionTestHarness.h"

#include <gmock/gmock.h>

namespace tavelo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Turns n call times into the n-1 waits between neighbours. Each wait is rounded to hundredths, so
// exact comparison with literals such as 23.5 holds in spite of floating-point subtraction.
// Starting at index 1 makes an empty or one-element list give an empty result.
std::vector<double> gaps(const std::vector<double>& times) {
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i) out.push_back(std::round((times[i] - times[i - 1]) * 100) / 100);
    return out;
}

TEST_F(RecognitionTest, ManualMatchShowsTheSongFlagsSuccessStartsTrackingAndRecordsIt) {
    const Station radio = station("Radio One");
    playStation(radio);
    // Cleared after the station has started, so the two log lines compared exactly below can only
    // come from the request.
    sink.clear();
    provider.match(song("Artist", "A Song Title"));
    coordinator->startRecognition(RecognitionRequestSource::manual);
    // The flag is set inside startRecognition, before virtual time moves, so a caller sees the
    // busy state at once.
    EXPECT_TRUE(player->isRecognizing());
    vt.advance(5s);
    EXPECT_FALSE(player->isRecognizing());
    EXPECT_TRUE(player->recognitionSuccess());
    EXPECT_EQ(player->nowPlayingTitle(), "A Song Title");
    EXPECT_EQ(player->shazamWebURL(), "https://example.org/song/A Song Title");
    EXPECT_EQ(player->nowPlayingISRC(), "USABC2400001");
    EXPECT_TRUE(player->isManualShazamActive());
    // Tracking begins with one metadata snapshot. The matching "replay" appears when tracking ends
    // on a changed song, as the tracking test further down checks.
    EXPECT_THAT(metadata->calls, ElementsAre("snapshot"));
    ASSERT_EQ(history->entries.size(), 1u);
    EXPECT_TRUE(history->entries[0].recognized);
    EXPECT_EQ(history->entries[0].recognitionURL, "https://example.org/song/A Song Title");
    EXPECT_THAT(shortcutLines(),
                ElementsAre("Recognition started source=manual station=Radio One id=" + radio.id.uuidString() +
                                " engine=ScriptedEngine",
                            "Recognition matched source=manual station=Radio One artist=Artist title=A Song Title"));
    EXPECT_NE(std::find(engine->calls.begin(), engine->calls.end(), "updateNowPlaying Artist / A Song Title @ Radio One"),
              engine->calls.end());
    // The success flag is passing: a timer clears it without a further request.
    vt.advance(3s);
    EXPECT_FALSE(player->recognitionSuccess());
}

// Goes through the preconditions of a request one at a time: a station, an engine that is playing,
// and a usable stream address. A refused request is silent, so the checks look for the absence of
// effects rather than for an error.
TEST_F(RecognitionTest, RequestsThatCannotStartDoNothingAndLogNothing) {
    sink.clear();
    coordinator->startRecognition(RecognitionRequestSource::manual);  // no station
    playStation(station("Quiet"));
    engine->playing = false;  // buffering
    coordinator->startRecognition(RecognitionRequestSource::manual);
    engine->playing = true;
    // The first address is blank once trimmed, the second has a space inside the host. The engine
    // is playing again by now, so the address alone is left to stop the request.
    for (const char* url : {"   ", "http://exa mple.org/"}) {
        Station unusable = station("Unusable");
        unusable.streamURL = url;
        player->setCurrentStation(unusable);
        coordinator->startRecognition(RecognitionRequestSource::shortcut);
    }
    // Runs the work that is already due, so a provider call that was queued rather than made
    // directly would still show up in the checks below.
    vt.runUntilIdle();
    EXPECT_FALSE(player->isRecognizing());
    EXPECT_TRUE(provider.calls.empty());
    // Station changes may write lines of their own, so only lines with the word "Recognition"
    // count against the test.
    for (const auto& line : shortcutLines()) EXPECT_EQ(line.find("Recognition"), std::string::npos) << line;
}

// Each row scripts one answer and says whether playback stops before it arrives. An answer to a
// playing station sets an error and the failed flag; one that finds playback gone is logged but
// leaves the listener's display alone.
TEST_F(RecognitionTest, OutcomesOfOneShotRequests) {
    const struct {
        const char* name;
        std::function<void(ScriptedProvider&)> script;
        bool silentWhenAnswered;
        const char* line;
        std::optional<std::string> error;
        bool failed;
    } cases[] = {
        {"no match", [](ScriptedProvider& p) { p.miss(); }, false, "Recognition no match source=shortcut station=S",
         "No match found", true},
        {"failure", [](ScriptedProvider& p) { p.fail("The network is down", 10); }, false,
         "Recognition failed source=shortcut station=S: The network is down", "The network is down", true},
        {"answer after playback ended", [](ScriptedProvider& p) { p.miss(); }, true,
         "Recognition ended while playback was unavailable source=shortcut station=S", std::nullopt, false},
        {"failure after playback ended", [](ScriptedProvider& p) { p.fail("gone", 10); }, true,
         "Recognition failed while playback was unavailable source=shortcut station=S: gone", std::nullopt, false},
    };
    playStation(station("S"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left the engine silent, and a silent engine would keep the
        // next request from starting at all.
        engine->playing = true;
        sink.clear();
        c.script(provider);
        coordinator->startRecognition(RecognitionRequestSource::shortcut);
        // Playback has to stop after the request has started; stopped earlier, the request would
        // be refused without a log line and the case would never be reached.
        if (c.silentWhenAnswered) engine->playing = false;
        // Ten seconds reach the scripted failures, which answer after 10 s, and end before their 3
        // s error display does. The next 3 s then take the error away.
        vt.advance(10s);
        EXPECT_FALSE(player->isRecognizing());
        EXPECT_EQ(shortcutLines().back(), c.line);
        EXPECT_EQ(player->recognitionError(), c.error);
        EXPECT_EQ(player->recognitionFailed(), c.failed);
        vt.advance(3s);
        EXPECT_FALSE(player->recognitionFailed());
        EXPECT_FALSE(player->recognitionError());
    }
}

TEST_F(RecognitionTest, NoProviderFailsAtOnceAndASecondFailureIsClearedByTheFirstTimer) {
    playStation(station("S"));
    coordinator->setRecognitionProvider(nullptr);
    coordinator->startRecognition(RecognitionRequestSource::manual);
    // No virtual time needs to pass: with no provider the failure is ready as soon as the queued
    // work has run.
    vt.runUntilIdle();
    EXPECT_EQ(player->recognitionError(), "Recognition is not available");
    EXPECT_TRUE(player->recognitionFailed());
    EXPECT_EQ(shortcutLines().back(), "Recognition failed source=manual station=S: provider unavailable");
    vt.advance(1s);
    // The first failure falls at 0 s and the second at 1 s. The check comes at 3 s, when a timer
    // counted from the second failure would still have 1 s to go, so the second error is visible
    // for 2 s only.
    coordinator->startRecognition(RecognitionRequestSource::manual);
    vt.runUntilIdle();
    vt.advance(2s);  // the first 3 s timer ends and clears both
    EXPECT_FALSE(player->recognitionFailed());
    EXPECT_FALSE(player->recognitionError());
}

TEST_F(RecognitionTest, AProviderWithNothingToSearchIsNoProvider) {
    playStation(station("S"));
    bool installed = false;
    // The predicate captures the local flag by reference, so flipping the flag later changes the
    // answer without installing anything new. The coordinator has to ask it at each request for
    // the second half to pass.
    coordinator->setProviderInstalled([&] { return installed; });
    // Scripted answers are used up by provider calls. The refused first request makes none, so
    // this match is still there for the second one.
    provider.match(song("A", "Never asked"), 1);
    coordinator->startRecognition(RecognitionRequestSource::shortcut);
    vt.runUntilIdle();
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_EQ(player->recognitionError(), "Recognition is not available");
    EXPECT_EQ(shortcutLines().back(), "Recognition failed source=shortcut station=S: provider unavailable");
    // Lets the first request's error expire, so that the empty error at the end speaks for the
    // second request alone.
    vt.advance(3s);
    installed = true;  // a catalog arrived
    coordinator->startRecognition(RecognitionRequestSource::shortcut);
    vt.advance(2s);
    EXPECT_EQ(provider.calls.size(), 1u);
    EXPECT_FALSE(player->recognitionError());
}

// Without a song catalog an automatic station is one without automatic
// recognition (said once); a catalog built later is used at the next attempt.
TEST_F(RecognitionTest, AnAutomaticStationWithoutASongCatalogListensToNothingUntilOneIsBuilt) {
    bool installed = false;
    coordinator->setProviderInstalled([&] { return installed; });
    provider.match(song("A", "Catalogued"), 2);
    playStation(autoStation("Auto"));
    // A full minute gives the loop time for repeated attempts, which is what makes a single log
    // line below meaningful.
    vt.advance(60s);
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_FALSE(player->isAutoShazamActive());
    EXPECT_FALSE(player->currentStationUsesAutoShazam());
    EXPECT_FALSE(coordinator->isRecognitionAvailable());
    // Counts the notice over everything logged since the test began. The sink is not cleared in
    // between, so the later expected value of 2 means one more notice, not two.
    const auto said = [&] {
        const auto lines = shortcutLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Automatic recognition is not available") != std::string::npos;
        });
    };
    EXPECT_EQ(said(), 1);

    installed = true;
    // The loop was neither stopped nor restarted: it asks again by itself within 10 s and then
    // makes its first provider call. The match takes 2 s to arrive, hence the further advance
    // before the title is checked.
    vt.advance(10s);
    ASSERT_EQ(provider.calls.size(), 1u);
    EXPECT_TRUE(player->currentStationUsesAutoShazam());
    vt.advance(2s);
    EXPECT_EQ(player->nowPlayingTitle(), "Catalogued");

    // Gone again: said again, once.
    installed = false;
    // The longest wait after a match is 45 s, so the next attempt surely falls within these 120 s.
    // It finds no catalog and makes no provider call.
    vt.advance(120s);
    EXPECT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(said(), 2);
}

TEST_F(RecognitionTest, AShortcutRequestReplacesARunningManualOneWhichEndsAsAMiss) {
    playStation(station("S"));
    int cancels = 0;
    coordinator->setCancelRecognitionHandler([&] { ++cancels; });
    // The provider of a real recognizer answers the older call with nothing at once.
    provider.script.push_back({15, {}});
    // The script is used in order: the manual call at 0 s takes the empty answer above and the
    // shortcut call at 1 s takes this match, which arrives at 5 s.
    provider.match(song("A", "Second"), 4);
    coordinator->startRecognition(RecognitionRequestSource::manual);
    vt.advance(1s);
    coordinator->startRecognition(RecognitionRequestSource::shortcut);
    vt.advance(4s);
    EXPECT_EQ(player->nowPlayingTitle(), "Second");
    EXPECT_FALSE(player->isManualShazamActive());  // a shortcut match starts no tracking
    vt.advance(30s);                                // the display returns to the station
    EXPECT_FALSE(player->nowPlayingTitle());
    // The cancel handler belongs to cancelRecognition; replacing one request by another does not
    // call it.
    EXPECT_EQ(cancels, 0);
}

TEST_F(RecognitionTest, CancellingARequestEndsItAtOnceWithoutLogOrError) {
    playStation(station("S"));
    int cancels = 0;
    coordinator->setCancelRecognitionHandler([&] { ++cancels; });
    provider.match(song("A", "Never shown"), 5);
    coordinator->startRecognition(RecognitionRequestSource::manual);
    vt.advance(1s);
    // Drops the line that announced the start, so an empty log at the end means that the
    // cancellation wrote nothing.
    sink.clear();
    coordinator->cancelRecognition();
    EXPECT_FALSE(player->isRecognizing());
    // The scripted match was due at 5 s. Running on to 11 s shows that a late answer to a
    // cancelled request is not displayed.
    vt.advance(10s);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(player->nowPlayingTitle());
    EXPECT_FALSE(player->recognitionError());
    EXPECT_TRUE(shortcutLines().empty());
}

// The automatic loop's pacing: misses wait 10, 15, 22.5, 33.75, 45, 45 s and a
// match resets the count; after a match the wait follows the match offset.
TEST_F(RecognitionTest, AutomaticLoopWaitsAfterMissesAndMatches) {
    // Every scripted answer takes 1 s, and a gap runs from call to call, so it is the wait plus 1:
    // 10 gives 11, 22.5 gives 23.5. The wait grows by half after each miss, and 33.75 * 1.5 = 50.6
    // is held at 45.
    for (int i = 0; i < 6; ++i) provider.miss(1);
    provider.match(song("A", "Title"), 1);
    provider.miss(1);
    playStation(autoStation("Auto"));
    vt.advance(300s);
    const auto times = callTimes("auto");
    // Nine calls make the eight gaps read below, and this check keeps begin() + 8 inside the
    // vector. The ninth call comes at 234.25 s, well within the 300 s.
    ASSERT_GE(times.size(), 9u);
    const auto between = gaps(times);
    EXPECT_THAT(std::vector<double>(between.begin(), between.begin() + 8),
                ElementsAre(11, 16, 23.5, 34.75, 46, 46, 46 /* after the match: offset 60 */, 11));

    const struct {
        std::optional<double> offset;
        double wait;
    } offsets[] = {{std::nullopt, 45}, {100, 45}, {170, 40}, {200, 30}, {-5, 45}, {165, 45}, {180, 30}};
    // The rows fit 210 minus the offset, kept between 30 and 45: 170 gives 40, while 165 and 180
    // sit on the two edges. A missing or negative offset gives the longest wait. The -1 is only a
    // label in the failure message.
    for (const auto& o : offsets) EXPECT_EQ(autoShazamMatchWait(o.offset), o.wait) << o.offset.value_or(-1);
}

TEST_F(RecognitionTest, AutomaticLoopShowsEachNewSongOnceAndRecordsItOnce) {
    provider.match(song("Band", "The Twenty-Eight Char Title 12"), 2);
    provider.match(song("Band", "The Twenty-Eight Char Title 21"), 2);  // two swapped digits: the same song
    provider.match(song("Band", "Another Song"), 2);
    provider.miss(2);
    provider.match(song("Band", "Another Song"), 2);  // after a miss: shown again
    playStation(autoStation("Auto"));
    // The loop counts as running from the moment the station starts, whereas isAutoShazamActive
    // speaks of actual listening and stays false while the stream is silent.
    EXPECT_TRUE(coordinator->isAutoLoopRunning());
    vt.advance(1s);
    EXPECT_TRUE(player->isAutoShazamActive());
    vt.advance(2s);
    EXPECT_EQ(player->nowPlayingTitle(), "The Twenty-Eight Char Title 12");
    // Calls at 0, 47 (same song), 94 (new), 141 (miss: back to the station), 153 (shown again).
    vt.advance(160s);
    // The clock stands at 163 s. The fifth answer came at 155 s, so the sixth call would not be
    // due before 200 s.
    EXPECT_EQ(provider.calls.size(), 5u);
    std::vector<std::string> titles;
    for (const auto& e : history->entries) titles.push_back(e.title);
    EXPECT_THAT(titles, ElementsAre("The Twenty-Eight Char Title 12", "Another Song"));
    EXPECT_EQ(player->nowPlayingTitle(), "Another Song");
    // Display and history differ here. "Another Song" is shown again after the miss had brought
    // the station back, which makes three updates, but it is recorded once, which makes two
    // history entries.
    int nowPlaying = 0;
    for (const auto& c : engine->calls) nowPlaying += c.rfind("updateNowPlaying Band / ", 0) == 0;
    EXPECT_EQ(nowPlaying, 3);
}

TEST_F(RecognitionTest, AutomaticLoopWaitsForAudibleAudioAndDropsResultsHeardInSilence) {
    // The station is started with an engine that gives no sound, so the loop runs but has nothing
    // to listen to.
    engine->start = ScriptedEngine::Start::silent;
    playStation(autoStation("Auto"));
    vt.advance(5s);
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_FALSE(player->isAutoShazamActive());
    engine->playing = true;
    provider.match(song("A", "Dropped"), 3);
    vt.advance(1s);
    ASSERT_EQ(provider.calls.size(), 1u);
    engine->playing = false;  // falls silent while listening
    // Passes the moment the match arrives. Sound is checked again at the answer, not only at the
    // start of the attempt.
    vt.advance(3s);
    EXPECT_FALSE(player->nowPlayingTitle());
    // A result dropped for silence is not counted as a miss, so it does not lengthen the following
    // wait.
    EXPECT_EQ(coordinator->autoShazamNoMatchCount(), 0);
}

// The 10 s spacing spans restarts and follows the continuous clock, so a wall
// clock set back an hour does not stall it.
TEST_F(RecognitionTest, RestartSpacingKeepsTenSecondsAlsoWithTheWallClockMovedBack) {
    for (bool moveWallClockBack : {false, true}) {
        SCOPED_TRACE(moveWallClockBack);
        provider.calls.clear();
        provider.script.clear();
        provider.miss(1);
        playStation(autoStation("Auto"));
        vt.advance(3s);  // one attempt, 1 s of listening, then waiting after the miss
        ASSERT_EQ(provider.calls.size(), 1u);
        if (moveWallClockBack) vt.clock().setWallNow(vt.clock().wallNow() - 1h);
        // Restarting at 3 s replaces the wait after the miss, which would have ended at 1 + 10 =
        // 11 s. The new loop still owes the 10 s since the last attempt: none by 9.9 s, one by
        // 10.1 s.
        coordinator->startAutoShazamIfNeeded();
        vt.advance(6900ms);
        EXPECT_EQ(provider.calls.size(), 1u);
        vt.advance(200ms);
        ASSERT_EQ(provider.calls.size(), 2u);
        EXPECT_NEAR(provider.calls[1].at - provider.calls[0].at, 10.0, 0.15);
        // Stopping and letting a minute pass uses up the spacing, which outlives the loop.
        // Otherwise it would delay the first attempt of the next round.
        coordinator->stopAutoShazam();
        vt.advance(60s);
    }
}

// Each row first matches "Fifteen chars?!" and then answers the follow-up check with another song.
// The same artist and a title within two edits keep tracking going. A different artist ends it
// whatever the title, and so does a 10-character title that lacks the last five characters.
TEST_F(RecognitionTest, ManualTrackingConfirmsTheSameSongAndStopsOnAChange) {
    const struct {
        const char* name;
        RecognitionResult next;
        bool keepsTracking;
    } cases[] = {
        {"15 characters at distance 2", song("Artist", "Fifteen charz!!"), true},
        {"15 characters at distance 3", song("Artist", "Fifteen charz##"), false},
        {"other artist", song("Someone", "Fifteen chars!?"), false},
        {"short title one off", song("Artist", "Fifteen ch"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playStation(station("Tracked"));
        metadata->calls.clear();
        provider.calls.clear();
        provider.script.clear();
        provider.match(song("Artist", "Fifteen chars?!"), 2);
        provider.match(c.next, 3);
        coordinator->startRecognition(RecognitionRequestSource::manual);
        vt.advance(2s);
        ASSERT_TRUE(player->isManualShazamActive());
        // The match came at 2 s and the check follows 30 s after it, so 31 s must still show one
        // call and 32 s the second.
        vt.advance(29s);
        EXPECT_EQ(provider.calls.size(), 1u);
        vt.advance(1s);
        ASSERT_EQ(provider.calls.size(), 2u);
        // Follow-up checks run under the source of the request that began the tracking.
        EXPECT_EQ(provider.calls[1].source, "manual");
        EXPECT_NEAR(provider.calls[1].at - provider.calls[0].at, 32.0, 0.01);
        vt.advance(3s);
        EXPECT_EQ(player->isManualShazamActive(), c.keepsTracking);
        if (c.keepsTracking) {
            EXPECT_EQ(player->nowPlayingTitle(), "Fifteen chars?!");  // untouched
            // Ends tracking by hand, because a request made while tracking is active would stop it
            // instead of starting the next round's recognition.
            coordinator->stopManualShazamTracking(false, false);
        } else {
            // The replay hands back what the stream announced during tracking. Here it announced
            // nothing, so no title is left.
            EXPECT_THAT(metadata->calls, ElementsAre("snapshot", "replay"));
            EXPECT_FALSE(player->nowPlayingTitle());  // nothing held back: the station again
        }
        vt.advance(60s);
    }
}

TEST_F(RecognitionTest, ManualTrackingPollsWhileTheStreamBuffers) {
    playStation(station("Tracked"));
    provider.match(song("Artist", "Song"), 1);
    provider.match(song("Artist", "Song"), 1);
    coordinator->startRecognition(RecognitionRequestSource::manual);
    vt.advance(1s);
    vt.advance(29s);
    // The clock stands at 30 s and the check is due at 31 s, 30 s after the match. Engine and
    // phase are changed together so that both tell of the same buffering.
    engine->playing = false;  // buffering just when the check is due
    player->playbackPhaseCoordinator().setPhase(PlaybackPhase::buffering);
    vt.advance(7s);
    EXPECT_EQ(provider.calls.size(), 1u);
    engine->playing = true;
    player->playbackPhaseCoordinator().setPhase(PlaybackPhase::playing);
    vt.advance(2s);
    ASSERT_EQ(provider.calls.size(), 2u);
    // Checks at 31, 33, 35 and 37 s find silence; the one at 39 s finds audio and listens.
    EXPECT_NEAR(provider.calls[1].at - provider.calls[0].at, 39.0, 0.01);
    // The second answer is still 1 s away, so this shows that the silent checks did not end
    // tracking, not that the song was confirmed.
    EXPECT_TRUE(player->isManualShazamActive());
}

TEST_F(RecognitionTest, ManualTrackingContextDecisions) {
    // The tracked match belongs to the first id; the second stands for a station the listener has
    // moved to.
    const Uuid s = Uuid::random();
    const Uuid other = Uuid::random();
    const ShazamManualTrackedMatch tracked{s, "A", "T"};
    using A = ShazamManualTrackingAction;
    // The first row has everything in place and each later row spoils one field. Only missing
    // playback leads to waiting, since it can come back; every other spoiled field ends tracking.
    // Rows with two spoiled fields are not covered, so their precedence is not fixed here.
    const struct {
        ShazamManualTrackingContext context;
        A action;
    } cases[] = {
        {{true, true, s, tracked, true, true}, A::recognize},
        {{false, true, s, tracked, true, true}, A::waitForPlayback},
        {{true, true, s, std::nullopt, true, true}, A::stop},
        {{true, true, std::nullopt, tracked, true, true}, A::stop},
        {{true, true, other, tracked, true, true}, A::stop},
        {{true, false, s, tracked, true, true}, A::stop},
        {{true, true, s, tracked, false, true}, A::stop},
        {{true, true, s, tracked, true, false}, A::stop},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].context.nextAction(), cases[i].action) << i;
}

TEST_F(RecognitionTest, AUserRequestDuringTrackingEndsTrackingAndRestartsTheLoop) {
    playStation(autoStation("Auto"));
    provider.script.clear();
    provider.match(song("A", "Manual"), 1);
    vt.advance(100ms);
    // Stops the loop and then forgets its calls, so that the single call counted at the end is the
    // manual request's.
    coordinator->stopAutoShazam();
    provider.calls.clear();
    coordinator->startRecognition(RecognitionRequestSource::manual);
    vt.advance(1s);
    ASSERT_TRUE(player->isManualShazamActive());
    EXPECT_FALSE(coordinator->isAutoLoopRunning());
    // During tracking a manual request works as an off switch: it starts no listening of its own.
    // No virtual time passes after it, so the states below must already be set when the call
    // returns.
    coordinator->startRecognition(RecognitionRequestSource::manual);
    EXPECT_FALSE(player->isManualShazamActive());
    EXPECT_FALSE(player->isRecognizing());
    EXPECT_TRUE(coordinator->isAutoLoopRunning());
    EXPECT_EQ(provider.calls.size(), 1u);
}

// Mended: a shortcut request during tracking, then a station change, used to
// leave isRecognizing on for good.
TEST_F(RecognitionTest, AShortcutRequestDroppedByAStationChangeDuringTrackingEndsRecognizing) {
    playStation(station("First"));
    provider.match(song("A", "Tracked"), 1);
    provider.match(song("A", "Late"), 5);
    coordinator->startRecognition(RecognitionRequestSource::manual);
    vt.advance(1s);
    ASSERT_TRUE(player->isManualShazamActive());
    coordinator->startRecognition(RecognitionRequestSource::shortcut);
    EXPECT_TRUE(player->isRecognizing());
    player->setCurrentStation(station("Second"));  // cancelRecognition only stops tracking here
    EXPECT_TRUE(player->isRecognizing());
    // The shortcut's answer is due 5 s after its request and arrives exactly here. It ends the
    // busy state, but its song was heard on the first station and is not shown on the second.
    vt.advance(5s);
    EXPECT_FALSE(player->isRecognizing());
    EXPECT_FALSE(player->nowPlayingTitle());
}

TEST_F(RecognitionTest, SameSongRule) {
    // Titles are compared by edit distance: "chars?!" becomes "chr#?#!" by dropping the a,
    // changing s to # and adding a #, which is 3 and one too many. Swapping two digits costs 2 and
    // still passes. The accented pair differs in bytes only, one side using a combining accent,
    // and letter case counts as a difference.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Fifteen chars?!", "Fifteen chars!!", true},            // 15, distance 1
        {"Fifteen chars?!", "Fifteen char!!!", true},            // 15, distance 2
        {"Fifteen chars?!", "Fifteen chr#?#!", false},           // 15, distance 3
        {"Ten chars!", "Ten chars?", false},                     // ≤ 10 must be equal
        {"The Twenty-Eight Char Title 12", "The Twenty-Eight Char Title 21", true},
        {"Cafe\xCC\x81 Song", "Caf\xC3\xA9 Song", true},          // canonically equal
        {"song", "Song", false},
    };
    const std::string x = "X";
    // Both sides get the same artist, so the title alone decides. The line after the loop turns
    // this round with equal titles and different artists.
    for (const auto& c : cases) EXPECT_EQ(isSameSong(x, std::string(c.a), x, std::string(c.b)), c.same) << c.a << " / " << c.b;
    EXPECT_FALSE(isSameSong(x, std::string("Same Title"), std::string("Y"), std::string("Same Title")));
}

}  // namespace
}  // namespace tavelo::testing
