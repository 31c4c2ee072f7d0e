// The intents' logic in virtual time: waits, polls, clamps and answers; the
// search index; the desktop files made from the shortcuts table.

#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/integration/SpotlightIndexer.h"
#include "Tavelo/integration/TaveloIntents.h"
#include "Tavelo/integration/TaveloShortcuts.h"
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "Platform/foundation/AtomicFile.h"

#include "tests/support/PeerRequirement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavelo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the intents against a fake player made of plain fields, on a clock that moves only when a
// test advances it. The fixture hands TaveloIntents callbacks that read and write those fields,
// and commands pass through execute(), which changes the state the intents poll afterwards. run()
// starts an intent and steps the clock until it ends, so a test can check the outcome, the virtual
// seconds, and the fields and log lines left behind. The tests of the search index and the desktop
// entry use no fixture and check their results directly.
Station station(const std::string& name) {
    Station s;
    s.name = name;
    s.streamURL = "http://127.0.0.1/" + name;
    return s;
}

// A controller whose engine starts a station after `startDelay` (never when negative).
class IntentsTest : public ::testing::Test {
protected:
    // The callbacks capture this, so they see whatever a test has put in the fields at the moment
    // of the call; changing a field between two runs is enough to change the player's state. The
    // order Jazz, Rock, Café matters: playNext takes the second entry, and the entities test
    // expects this order back.
    IntentsTest() {
        favorites = {station("Jazz"), station("Rock"), station("Café")};
        TaveloIntents::Environment env;
        env.execute = [this](const PlaybackCommand& c) { return execute(c); };
        env.storedFavorites = [this] { return std::optional(favorites); };
        // Compares with playing only. A station that is still connecting counts as active and
        // current through the callbacks below, but not as heard, so a wait for audio goes on.
        env.isPlayingStation = [this](const std::string& id) { return playing && *playing == id; };
        env.nowPlayingSnapshot = [this] { return nowPlaying; };
        env.isPlaybackActive = [this] { return playing.has_value() || connecting.has_value(); };
        env.currentStationID = [this] { return playing ? playing : connecting; };
        env.startRecognition = [this] { ++recognitions; };
        env.recognitionSnapshot = [this] { return recognition; };
        env.setSleepTimer = [this](std::int64_t m) { sleepMinutes = m; };
        // -1 marks a cancelled timer, distinct from a number of minutes and from the -2 that tests
        // store beforehand to see that nothing was written.
        env.cancelSleepTimer = [this] { sleepMinutes = -1; };
        env.writeBufferingMode = [this](BufferingMode m) { buffering = std::string(rawValue(m)); };
        env.playerPhase = [this] { return phase; };
        env.refreshWidgets = [this] { ++widgetRefreshes; };
        env.widgetContainer = container;
        // Stands in for the dialog and works in two ways. Normally it answers with nextAnswer
        // before returning, where nullopt means the user cancelled. With holdQuestions set it
        // keeps the answer callback for the test to call later, and returns a function that counts
        // how often the question is closed.
        env.requestValue = [this](const std::string& prompt, const TaveloIntents::Choices&,
                                  std::function<void(std::optional<std::string>)> answer) {
            prompts.push_back(prompt);
            if (!holdQuestions) {
                answer(nextAnswer);
                // The question is already answered here, so there is nothing to close and the
                // returned function is empty.
                return std::function<void()>();
            }
            heldAnswer = answer;
            return std::function<void()>([this] { ++questionsClosed; });
        };
        intents = TaveloIntents::create(env);
    }

    // Plays the engine's part. A command that names a station needs a favorite with that id, or it
    // fails with stationNotFound; playNext goes to the second favorite; toggle and stop both clear
    // the playing state. A successful start only schedules the change of playing, so the intent
    // has to poll for it.
    PlaybackCommandResult execute(const PlaybackCommand& c) {
        commands.push_back(c);
        std::optional<Station> target;
        if (const auto* id = c.action.stationID()) {
            for (const auto& f : favorites)
                if (f.id.uuidString() == *id) target = f;
            if (!target) return PlaybackCommandResult::failure(PlaybackCommandError::stationNotFound);
        } else if (c.action.kind() == PlaybackCommandAction::Kind::playNext && !favorites.empty()) {
            target = favorites[1];
        } else if (c.action.kind() == PlaybackCommandAction::Kind::togglePlayPause ||
                   c.action.kind() == PlaybackCommandAction::Kind::stop) {
            // The fake toggle only ever stops. Both ids are cleared, so a station that is still
            // connecting is stopped as well.
            playing.reset();
            connecting.reset();
            phase = PlaybackPhase::stopped;
            return PlaybackCommandResult::success();
        }
        // Reached without a target when playNext finds the favorites cleared, for example.
        if (!target) return PlaybackCommandResult::failure(PlaybackCommandError::noSourceStations);
        // With a negative delay the command still reports success but playing never changes, which
        // is how a test gets a start that never reaches audio.
        if (startDelay >= 0ms) {
            // The id is copied into the event because target is gone by the time it fires. A later
            // stop does not remove the event: it still sets playing when its time comes.
            rt::mainQueue().postAfter(startDelay, [this, id = target->id.uuidString()] { playing = id; });
        }
        return PlaybackCommandResult::success(target);
    }

    // Runs an intent to its end; the outcome and the virtual seconds it took.
    std::pair<IntentOutcome, double> run(const std::function<void(TaveloIntents::Done)>& intent) {
        // Stays empty until the intent calls back. An intent that ends inside its own call fills
        // it before the loop, so no step is made and the time is exactly 0.
        std::optional<IntentOutcome> outcome;
        const double start = vt.elapsedSeconds();
        intent([&](IntentOutcome o) { outcome = std::move(o); });
        // At most 300 steps of 100 ms, so 30 virtual seconds, which leaves room for the longest
        // wait tested with it, 15 s. Ends that fall on a multiple of 100 ms are measured exactly.
        for (int i = 0; i < 300 && !outcome; ++i) vt.advance(100ms);
        EXPECT_TRUE(outcome);
        // An intent that never ended gives a failure here, so the caller's checks fail instead of
        // reading an empty optional.
        return {outcome.value_or(IntentOutcome::failure("never ended")), vt.elapsedSeconds() - start};
    }

    // Members are built in this order and destroyed in reverse: the clock exists before anything
    // that uses it, and intents, the last one, goes while the fields behind its callbacks are
    // still there.
    rt::VirtualTime vt;
    log::MemorySink logs;
    // Only a path: the folder is made by the test that writes a snapshot into it. TMPDIR has to be
    // set.
    fs::path container = fs::path(std::getenv("TMPDIR")) / "intents-container";
    std::vector<Station> favorites;
    std::vector<PlaybackCommand> commands;
    // The id of the station that is heard, set by the event from execute().
    std::optional<std::string> playing;
    std::optional<std::string> connecting;  // started, no audio yet
    std::optional<PlaybackPhase> phase;
    PlaybackController::NowPlayingSnapshot nowPlaying;
    PlaybackController::RecognitionSnapshot recognition;
    int recognitions = 0, widgetRefreshes = 0;
    std::int64_t sleepMinutes = 0;
    std::string buffering;
    std::vector<std::string> prompts;
    // What the next question gets as its answer; nullopt cancels it.
    std::optional<std::string> nextAnswer;
    bool holdQuestions = false;  // questions stay open until heldAnswer is called
    std::function<void(std::optional<std::string>)> heldAnswer;
    int questionsClosed = 0;
    // Falls between the checks at 1.0 s and 1.5 s, so a started station is noticed at 1.5 s.
    std::chrono::milliseconds startDelay{1200};
    std::shared_ptr<TaveloIntents> intents;
};

TEST_F(IntentsTest, PlayWaitsForAudioAndGivesUpAfterTwentyChecks) {
    const std::string id = favorites[0].id.uuidString();
    auto [outcome, seconds] = run([&](auto done) { intents->playFavoriteStation(id, done); });
    EXPECT_FALSE(outcome.error);
    EXPECT_DOUBLE_EQ(seconds, 1.5);  // checks at 0, 0.5, 1.0, 1.5
    EXPECT_TRUE(logs.contains("Play shortcut started station=Jazz id=" + id));
    // The logged time is that of the check that found audio, 1500 ms, not the 1200 ms at which the
    // engine started.
    EXPECT_TRUE(logs.contains("Play shortcut reached audio after 1500ms station=Jazz id=" + id));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].source, PlaybackCommandSource::shortcut);
    EXPECT_TRUE(commands[0].force);

    // Already playing at the first check: no sleep at all.
    std::tie(outcome, seconds) = run([&](auto done) { intents->playFavoriteStation(id, done); });
    EXPECT_DOUBLE_EQ(seconds, 0);

    // The run above ended at once but had posted another start 1.2 s ahead. Left pending, it would
    // set playing after the reset below and end the timeout run early.
    vt.advance(2s);  // the second start's engine event has passed
    startDelay = -1ms;  // never starts
    playing.reset();
    std::tie(outcome, seconds) = run([&](auto done) { intents->playFavoriteStation(id, done); });
    // Running out of checks is not an error: the command itself succeeded, and only the log tells
    // of the timeout. The 10 s are twenty waits of 0.5 s.
    EXPECT_FALSE(outcome.error);
    EXPECT_DOUBLE_EQ(seconds, 10);
    EXPECT_TRUE(logs.contains("Play shortcut timed out waiting for audio station=Jazz id=" + id));
}

TEST_F(IntentsTest, MissingValuesAreAskedForAndClamped) {
    struct Case {
        const char* name;
        std::function<void(TaveloIntents&, TaveloIntents::Done)> intent;
        std::optional<std::string> answer;
        bool fails;
        std::int64_t minutes;  // -2: not checked
        std::string buffering;
    };
    // The range seen here is 1 to 360 minutes. 500 is cut to 360 without a question, while 0 and
    // -3 count as missing and are asked for; the answers are then clamped too, 0 to 1 and 1000 to
    // 360. The words for buffering differ from the stored values: stable becomes relaxed and fast
    // becomes aggressive.
    const std::vector<Case> cases = {
        {"500 minutes given", [](auto& i, auto d) { i.setSleepTimer(500, d); }, std::nullopt, false, 360, ""},
        {"0 asks; answer 0", [](auto& i, auto d) { i.setSleepTimer(0, d); }, "0", false, 1, ""},
        {"-3 asks; answer 1000", [](auto& i, auto d) { i.setSleepTimer(-3, d); }, "1000", false, 360, ""},
        {"none asks; cancelled", [](auto& i, auto d) { i.setSleepTimer(std::nullopt, d); }, std::nullopt, true, -2, ""},
        {"mode stable", [](auto& i, auto d) { i.setBuffering("stable", d); }, std::nullopt, false, -2, "relaxed"},
        {"mode asked: fast", [](auto& i, auto d) { i.setBuffering(std::nullopt, d); }, "fast", false, -2, "aggressive"},
        {"mode unknown", [](auto& i, auto d) { i.setBuffering("turbo", d); }, std::nullopt, true, -2, ""},
        {"station asked; cancelled", [](auto& i, auto d) { i.playFavoriteStation(std::nullopt, d); }, std::nullopt,
         true, -2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no timer call leaves behind, so finding it afterwards shows that the timer was
        // neither set nor cancelled.
        sleepMinutes = -2;
        buffering.clear();
        commands.clear();
        nextAnswer = c.answer;
        auto [outcome, seconds] = run([&](auto done) { c.intent(*intents, done); });
        EXPECT_EQ(outcome.error.has_value(), c.fails);
        // For the rows with -2 this still compares: the field must be as it was set before the
        // run.
        EXPECT_EQ(sleepMinutes, c.minutes);
        EXPECT_EQ(buffering, c.buffering);
        if (c.fails) EXPECT_TRUE(commands.empty());
    }
    // Depends on the order of the table: the first row asks nothing, so the first prompt comes
    // from the row with 0 minutes, and the last one from the station row.
    EXPECT_EQ(prompts.front(), TaveloIntents::minutesPrompt);
    EXPECT_EQ(prompts.back(), "Which stream?");
}

// A question nobody answers closes as cancelled before a D-Bus caller gives up
// (25 s), and an answer given after that changes nothing.
TEST_F(IntentsTest, AnUnansweredQuestionClosesBeforeTheCallerGivesUp) {
    holdQuestions = true;
    struct Case {
        const char* name;
        std::function<void(TaveloIntents&, TaveloIntents::Done)> intent;
        std::string lateAnswer;
    };
    // Each late answer is one the intent would accept in time. If nothing happens after the
    // deadline, it is because the question is over and not because the value was refused.
    const std::vector<Case> cases = {
        {"buffering", [](auto& i, auto d) { i.setBuffering(std::nullopt, d); }, "fast"},
        {"station", [&](auto& i, auto d) { i.playFavoriteStation(std::nullopt, d); }, favorites[0].id.uuidString()},
        {"sleep timer", [](auto& i, auto d) { i.setSleepTimer(0, d); }, "30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sleepMinutes = -2;
        buffering.clear();
        commands.clear();
        questionsClosed = 0;
        // Keeps every ending in a list, so that a second call of the callback shows up as a second
        // entry.
        std::vector<IntentOutcome> outcomes;
        const double start = vt.elapsedSeconds();
        double endedAfter = -1;
        c.intent(*intents, [&](IntentOutcome o) {
            outcomes.push_back(std::move(o));
            // Taken inside the callback, so it holds the moment of the deadline itself and not the
            // end of the 200 ms step that crosses it.
            endedAfter = vt.elapsedSeconds() - start;
        });
        // Stops 100 ms short of the deadline; the next step of 200 ms ends 100 ms past it.
        vt.advance(TaveloIntents::questionTimeout - 100ms);
        EXPECT_TRUE(outcomes.empty());  // still asking
        EXPECT_EQ(questionsClosed, 0);
        vt.advance(200ms);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(outcomes[0].error);  // cancelled
        EXPECT_DOUBLE_EQ(endedAfter, double(TaveloIntents::questionTimeout.count()));
        EXPECT_EQ(questionsClosed, 1);
        EXPECT_TRUE(logs.contains("Question closed unanswered: " + prompts.back()));

        heldAnswer(c.lateAnswer);  // the dialog's answer after all
        // Longer than the 10 s wait for audio, so a play started by the late answer would have had
        // time to end and add an outcome.
        vt.advance(15s);
        EXPECT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(commands.empty());
        EXPECT_EQ(buffering, "");
        EXPECT_EQ(sleepMinutes, -2);
    }

    // Answered in time: the deadline passes without a second ending.
    questionsClosed = 0;
    std::vector<IntentOutcome> outcomes;
    intents->setBuffering(std::nullopt, [&](IntentOutcome o) { outcomes.push_back(std::move(o)); });
    vt.advance(10s);
    heldAnswer("stable");
    // Goes to 40 s after the question was asked, well past its deadline, which must have been
    // called off by the answer.
    vt.advance(30s);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].error);
    EXPECT_EQ(buffering, "relaxed");
    // The close function is for unanswered questions; an answered one is not closed from this
    // side.
    EXPECT_EQ(questionsClosed, 0);
}

TEST_F(IntentsTest, TextIntentsAnswer) {
    EXPECT_EQ(run([&](auto d) { intents->whatsPlaying(d); }).first.dialog, "Nothing is playing right now.");
    // An empty artist counts as a missing one, so the title takes its place after the station
    // name.
    nowPlaying = {"Jazz", std::string(""), std::string("Song")};
    EXPECT_EQ(run([&](auto d) { intents->whatsPlaying(d); }).first.value, "Jazz \u2014 Song");
    nowPlaying = {"Jazz", std::string("Artist"), std::nullopt};
    EXPECT_EQ(run([&](auto d) { intents->whatsPlaying(d); }).first.value, "Jazz \u2014 Artist");

    // Recognition: stopped, a match, an error, and one that never ends.
    auto stopped = run([&](auto d) { intents->recognizeSong(d); });
    EXPECT_EQ(stopped.first.value, "Nothing playing");
    // With nothing active the intent ends before it starts a recognition.
    EXPECT_EQ(recognitions, 0);
    // Any id makes playback active; it need not belong to a favorite.
    playing = "x";
    recognition = {false, std::string("Artist"), std::string("Title"), true, std::nullopt};
    EXPECT_EQ(run([&](auto d) { intents->recognizeSong(d); }).first.value, "Title \u2014 Artist");
    recognition = {false, std::nullopt, std::nullopt, false, std::string("Offline")};
    auto failed = run([&](auto d) { intents->recognizeSong(d); }).first;
    // The value keeps a fixed text while the dialog carries the reason given by the recognizer.
    EXPECT_EQ(failed.value, "No match");
    EXPECT_EQ(failed.dialog, "Offline");
    // The first flag stays true, so the recognition is still running at each look. The intent
    // gives up after 15 s with a spoken text.
    recognition = {true, std::nullopt, std::nullopt, false, std::nullopt};
    auto [outcome, seconds] = run([&](auto d) { intents->recognizeSong(d); });
    EXPECT_EQ(outcome.dialog, "Could not identify the song.");
    EXPECT_DOUBLE_EQ(seconds, 15);
}

TEST_F(IntentsTest, NextWithoutAStationEndsAtOnce) {
    // Without favorites execute() has no target and fails, so there is no start to wait for and
    // the wait must not begin.
    favorites.clear();
    auto [outcome, seconds] = run([&](auto d) { intents->nextFavoriteStation(d); });
    EXPECT_DOUBLE_EQ(seconds, 0);
    EXPECT_FALSE(logs.contains("shortcut reached audio"));
}

TEST_F(IntentsTest, TheWidgetButtonTogglesByWhatPlays) {
    const std::string jazz = favorites[0].id.uuidString(), rock = favorites[1].id.uuidString();
    struct Case {
        std::string argument;
        const char* log;
    };
    playing = jazz;
    phase = PlaybackPhase::playing;
    // The rows build on each other. The first pauses Jazz, the second starts Rock and waits for
    // it, and only then does a click on Rock mean pause. They also cover the accepted forms of the
    // argument: one colon, two colons and a bare id.
    for (const Case& c : {Case{"toggle:" + jazz, "pause"}, Case{"toggle::" + rock, "play"}, Case{rock, "pause"}}) {
        SCOPED_TRACE(c.argument);
        // Cleared so that the line found below belongs to this click.
        logs.clear();
        run([&](auto d) { intents->widgetPlayStation(c.argument, d); });
        EXPECT_TRUE(logs.contains(std::string("Widget play/pause -> ") + c.log + " id="));
    }
    EXPECT_EQ(widgetRefreshes, 6);  // before and after each wait
    // Still connecting: the widget shows pause, and a click on that station pauses it.
    playing.reset();
    // Now currentStationID falls back to this id, since playing is empty. The first click clears
    // it through execute(), so the second one starts from a stopped player.
    connecting = jazz;
    phase = PlaybackPhase::starting;
    for (const Case& c : {Case{"toggle:" + jazz, "pause"}, Case{"toggle:" + rock, "play"}}) {
        SCOPED_TRACE(c.argument);
        logs.clear();
        run([&](auto d) { intents->widgetPlayStation(c.argument, d); });
        EXPECT_TRUE(logs.contains(std::string("Widget play/pause -> ") + c.log + " id="));
    }
    connecting.reset();
    auto [outcome, seconds] = run([&](auto d) { intents->widgetPlayStation("toggle", d); });
    EXPECT_TRUE(logs.contains("Widget play/pause -> play id="));
    EXPECT_DOUBLE_EQ(seconds, 10);  // an empty id never plays
}

TEST_F(IntentsTest, WidgetChoicesFollowAllStations) {
    // Without a snapshot file the fixed last-played entry is still offered.
    EXPECT_EQ(intents->widgetStationChoices(), (std::vector<WidgetStationChoice>{{"last-played", "Last played"}}));
    fs::create_directories(container);
    HomeWidgetSnapshot snapshot;
    snapshot.stations = {{"A", "Alpha", std::nullopt}};
    foundation::writeFileAtomically(*homeWidgetSnapshotURL(container), snapshot.encode());
    // No allStations yet, so the choices fall back to the quick stations: last-played and Alpha.
    EXPECT_EQ(intents->widgetStationChoices().size(), 2u);
    // Once the full list is there it is used instead, and Beta, which is not a quick station,
    // appears.
    snapshot.allStations = std::vector<HomeWidgetStation>{{"A", "Alpha", std::nullopt}, {"B", "Beta", std::nullopt}};
    foundation::writeFileAtomically(*homeWidgetSnapshotURL(container), snapshot.encode());
    EXPECT_EQ(intents->widgetStationChoices().back(), (WidgetStationChoice{"B", "Beta"}));
}

TEST_F(IntentsTest, EntitiesFollowTheFavoritesOrder) {
    // Asked for as Café, an unknown id, Jazz. The unknown id is dropped and the rest comes back in
    // the order of the favorites, not of the request.
    const auto found = intents->entities({favorites[2].id.uuidString(), "nope", favorites[0].id.uuidString()});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Jazz");
    EXPECT_EQ(found[1].name, "Café");
    EXPECT_EQ(found[0].keywords(), (std::vector<std::string>{"radio", "station", "stream", "Jazz"}));
}

TEST(SpotlightIndex, TermsBeginAWordOfTheNameOrAKeywordBlindToCaseAndAccents) {
    SpotlightIndexer index;
    std::vector<Station> list = {station("Café Jazz"), station("Rock")};
    index.reindex(list);
    const std::string cafe = SpotlightIndexer::itemID({list[0].id.uuidString(), "Café Jazz"});
    struct Case {
        std::vector<std::string> terms;
        std::size_t hits;
    };
    // All terms of a row must match, each at the start of a word. So azz finds nothing inside
    // Jazz, st finds both stations through the keywords station and stream, and radio with ro
    // leaves only Rock, as the name has to supply the second term.
    for (const auto& c : {Case{{"CAFE"}, 1}, Case{{"cafÉ", "rad"}, 1}, Case{{"jazz"}, 1}, Case{{"azz"}, 0}, Case{{"st"}, 2},
                          Case{{"radio", "ro"}, 1}, Case{{"x"}, 0}}) {
        EXPECT_EQ(index.search(c.terms).size(), c.hits) << c.terms.front();
    }
    // Searches only among the items passed in, to narrow an earlier result.
    EXPECT_EQ(index.subsearch({cafe}, {"caf"}), std::vector<std::string>{cafe});
    EXPECT_EQ(index.entity(cafe)->name, "Café Jazz");
    EXPECT_EQ(*SpotlightIndexer::continuationCommand(cafe).action.stationID(), list[0].id.uuidString());
    // The last path part counts and a closing slash is skipped, giving c. With nothing but slashes
    // there is no such part, and the text comes back unchanged.
    EXPECT_EQ(SpotlightIndexer::stationIDFromItemID("a:b/c/"), "c");
    EXPECT_EQ(SpotlightIndexer::stationIDFromItemID("//"), "//");

    // Each call replaces the whole index, so the caller passes the complete list of favorites.
    index.reindex({list[1]});  // a removed favorite is gone
    EXPECT_TRUE(index.search({"caf"}).empty());
    EXPECT_FALSE(index.entity(cafe));
}

TEST(DesktopFiles, TheEntryListsEveryShortcutAndValidates) {
    const auto& shortcuts = TaveloShortcuts::appShortcuts();
    ASSERT_EQ(shortcuts.size(), 9u);
    std::vector<std::size_t> phraseCounts;
    for (const auto& s : shortcuts) phraseCounts.push_back(s.phrases.size());
    // One count for each shortcut in table order, so moving a shortcut or adding a phrase has to
    // be followed here.
    EXPECT_EQ(phraseCounts, (std::vector<std::size_t>{3, 1, 1, 1, 2, 1, 2, 2, 2}));
    const std::string entry = TaveloShortcuts::desktopEntry("/usr/bin/Tavelo");
    EXPECT_NE(entry.find(";Play favorite in Tavelo;"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=app.tavelo.Tavelo\n"), std::string::npos);  // the icon the desktop files install
    // Links go through Exec: a launcher that sends Open itself can lose them.
    EXPECT_NE(entry.find("\nExec=/usr/bin/Tavelo %u\n"), std::string::npos);
    EXPECT_EQ(entry.find("DBusActivatable"), std::string::npos);
    EXPECT_NE(entry.find("[Desktop Action recognize-song]\nName=Recognize Song\nIcon=audio-input-microphone\n"),
              std::string::npos);
    const fs::path file = fs::path(std::getenv("TMPDIR")) / "app.tavelo.Tavelo.desktop";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the validator reads it.
    std::ofstream(file) << entry;
    const std::string command = "desktop-file-validate '" + file.string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The shell exits with 127 when it cannot find the command, which tells a missing validator
    // from an entry that fails validation.
    TAVELO_REQUIRE_PEER(WEXITSTATUS(status) != 127, "desktop-file-validate", "not installed");
    EXPECT_EQ(status, 0) << entry;
}

}  // namespace
}  // namespace tavelo::test
