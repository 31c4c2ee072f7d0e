// Every command action, with and without a live player and a registered
// engine: result, log lines, stored keys, notifications and engine calls.

#include "PlaybackTestHarness.h"

#include <regex>

namespace tavelo::testing {
namespace {

using Kind = PlaybackCommandAction::Kind;
using Err = PlaybackCommandError;

// One table entry: the starting state, then what must be observable after the command. A live row
// builds a player with C current, and an engine row registers the fake engine with the controller.
// The two are independent: a live player drives the fake engine even when it is not registered,
// which is why rows that log engine=none still expect engine calls.
struct Row {
    Kind action;
    bool live;
    bool engine;
    const char* station;                  // name the result ends on, or ""
    // Empty when the command succeeds, which includes stop, although stop ends on no station.
    std::optional<Err> error;
    std::vector<const char*> log;         // "Shortcuts" lines, {A} {B} {C} = ids, {E} = engine name
    const char* currentID;                // station name under "currentStationID" afterwards
    std::optional<bool> wasPlaying;       // "wasPlayingOnQuit" afterwards (absent = not written)
    std::vector<const char*> posted;      // notifications, {A} = id
    std::vector<const char*> engineCalls; // on the fake engine
};

// Each group runs one action from four states: cold without and with an engine, then live without
// and with one. Favorites are A, B, C with C current, so next wraps to A and previous gives B. A
// cold start posts playStationFromShortcut and leaves wasPlayingOnQuit unwritten, while a live
// start stores it as true and posts the player's own notifications. Resuming C live posts no
// station change, as C is already current. Stepping an idle live player just selects the station,
// whereas a cold step starts it.
const std::vector<Row> rows = {
    // --- play by identifier (B) ---
    {Kind::playStationID, false, false, "", Err::playbackUnavailable,
     {"Playback request failed: no audio player station=B id={B} source=shortcut"}, "C", {}, {}, {}},
    {Kind::playStationID, false, true, "B", {},
     {"Playback request station=B id={B} source=shortcut path=cold engine={E}"}, "B", {},
     {"playStationFromShortcut {B}"}, {"play B"}},
    {Kind::playStationID, true, false, "B", {},
     {"Playback request station=B id={B} source=shortcut path=viewModel engine=none"}, "B", true,
     {"currentStationDidChange", "playbackStateDidChange"}, {"play B"}},
    {Kind::playStationID, true, true, "B", {},
     {"Playback request station=B id={B} source=shortcut path=viewModel engine={E}"}, "B", true,
     {"currentStationDidChange", "playbackStateDidChange"}, {"play B"}},
    // --- play a station (B) ---
    {Kind::playStation, false, false, "", Err::playbackUnavailable,
     {"Playback request failed: no audio player station=B id={B} source=shortcut"}, "C", {}, {}, {}},
    {Kind::playStation, false, true, "B", {},
     {"Playback request station=B id={B} source=shortcut path=cold engine={E}"}, "B", {},
     {"playStationFromShortcut {B}"}, {"play B"}},
    {Kind::playStation, true, false, "B", {},
     {"Playback request station=B id={B} source=shortcut path=viewModel engine=none"}, "B", true,
     {"currentStationDidChange", "playbackStateDidChange"}, {"play B"}},
    {Kind::playStation, true, true, "B", {},
     {"Playback request station=B id={B} source=shortcut path=viewModel engine={E}"}, "B", true,
     {"currentStationDidChange", "playbackStateDidChange"}, {"play B"}},
    // --- resume (current C) ---
    {Kind::resume, false, false, "", Err::playbackUnavailable,
     {"Playback request failed: no audio player station=C id={C} source=shortcut"}, "C", {}, {}, {}},
    {Kind::resume, false, true, "C", {}, {"Playback request station=C id={C} source=shortcut path=cold engine={E}"},
     "C", {}, {"playStationFromShortcut {C}"}, {"play C"}},
    {Kind::resume, true, false, "C", {},
     {"Resume playback request source=shortcut path=viewModel", "Resume playback station=C id={C}"}, "C", true,
     {"playbackStateDidChange"}, {"play C"}},
    {Kind::resume, true, true, "C", {},
     {"Resume playback request source=shortcut path=viewModel", "Resume playback station=C id={C}"}, "C", true,
     {"playbackStateDidChange"}, {"play C"}},
    // --- toggle (silent engine, current C) ---
    {Kind::togglePlayPause, false, false, "", Err::playbackUnavailable,
     {"Playback request failed: no audio player station=C id={C} source=shortcut"}, "C", {}, {}, {}},
    {Kind::togglePlayPause, false, true, "C", {},
     {"Playback request station=C id={C} source=shortcut path=cold engine={E}"}, "C", {},
     {"playStationFromShortcut {C}"}, {"play C"}},
    {Kind::togglePlayPause, true, false, "C", {}, {"Toggle playback request source=shortcut path=viewModel"}, "C",
     true, {"playbackStateDidChange"}, {"play C"}},
    {Kind::togglePlayPause, true, true, "C", {}, {"Toggle playback request source=shortcut path=viewModel"}, "C",
     true, {"playbackStateDidChange"}, {"play C"}},
    // --- next from the last favorite wraps to the first ---
    {Kind::playNext, false, false, "", Err::noSourceStations,
     {"Next playback request failed source=shortcut path=cold"}, "C", {}, {}, {}},
    {Kind::playNext, false, true, "A", {},
     {"Next playback request station=A id={A} source=shortcut path=cold engine={E}"}, "A", {},
     {"playStationFromShortcut {A}"}, {"play A"}},
    {Kind::playNext, true, false, "A", {}, {"Next playback request source=shortcut path=viewModel engine=none"}, "A",
     {}, {"currentStationDidChange"}, {"setCurrentStation A"}},
    {Kind::playNext, true, true, "A", {}, {"Next playback request source=shortcut path=viewModel engine={E}"}, "A",
     {}, {"currentStationDidChange"}, {"setCurrentStation A"}},
    // --- previous ---
    {Kind::playPrevious, false, false, "", Err::noSourceStations,
     {"Previous playback request failed source=shortcut path=cold"}, "C", {}, {}, {}},
    {Kind::playPrevious, false, true, "B", {},
     {"Previous playback request station=B id={B} source=shortcut path=cold engine={E}"}, "B", {},
     {"playStationFromShortcut {B}"}, {"play B"}},
    {Kind::playPrevious, true, false, "B", {},
     {"Previous playback request source=shortcut path=viewModel engine=none"}, "B", {}, {"currentStationDidChange"},
     {"setCurrentStation B"}},
    {Kind::playPrevious, true, true, "B", {}, {"Previous playback request source=shortcut path=viewModel engine={E}"},
     "B", {}, {"currentStationDidChange"}, {"setCurrentStation B"}},
    // --- stop ---
    {Kind::stop, false, false, "", {}, {"Stop playback request source=shortcut path=cold"}, "C", false,
     {"stopPlaybackFromShortcut"}, {}},
    {Kind::stop, false, true, "", {}, {"Stop playback request source=shortcut path=cold"}, "C", false,
     {"stopPlaybackFromShortcut"}, {"stop"}},
    // Nothing plays: the player leaves everything alone.
    {Kind::stop, true, false, "", {}, {"Stop playback request source=shortcut path=viewModel"}, "C", {}, {}, {}},
    {Kind::stop, true, true, "", {}, {"Stop playback request source=shortcut path=viewModel"}, "C", {}, {}, {}},
};

// GoogleTest finds this overload through its argument type and uses it to describe the row in
// failure output instead of dumping bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << "action " << static_cast<int>(row.action) << (row.live ? " live" : " cold") << (row.engine ? " engine" : "");
}

// Adds the row parameter to the shared harness, which supplies the engine, favorites, clock, log
// sink and notification record used below.
class PlaybackCommandTable : public PlaybackTest, public ::testing::WithParamInterface<Row> {};

// Builds the state one row asks for, discards what that setup produced, runs the command and
// compares the result and its traces with the row.
TEST_P(PlaybackCommandTable, ActsOnTheRightPath) {
    const Row& row = GetParam();
    const Station a = makeStation("A"), b = makeStation("B"), c = makeStation("C");
    // The stored favorites and the live list get the same stations in the same order, so cold and
    // live rows can expect the same neighbors of C.
    storeFavorites({a, b, c});
    favorites->list = {a, b, c};
    // The cold path takes its current station from this key; a live row also selects C in the
    // player below.
    defaults().set(settingsKey::currentStationID, foundation::Value(c.id.uuidString()));
    if (row.engine) PlaybackController::registerAudioPlayer(engine);
    if (row.live) {
        makePlayer();
        player->setCurrentStation(c);
    }
    // Queued setup work has to finish before the recorders are cleared, otherwise its log lines
    // and notifications would be counted as the command's own.
    vt.runUntilIdle();
    sink.clear();
    notes.entries.clear();
    engine->calls.clear();

    // Starts as stop, so that case has nothing to assign. The two play actions aim at B, which
    // differs from the current C and makes a change of station visible.
    PlaybackCommandAction action = PlaybackCommandAction::stop();
    switch (row.action) {
    case Kind::playStationID: action = PlaybackCommandAction::playStationID(b.id.uuidString()); break;
    case Kind::playStation: action = PlaybackCommandAction::playStation(b); break;
    case Kind::resume: action = PlaybackCommandAction::resume(); break;
    case Kind::togglePlayPause: action = PlaybackCommandAction::togglePlayPause(); break;
    case Kind::playNext: action = PlaybackCommandAction::playNext(); break;
    case Kind::playPrevious: action = PlaybackCommandAction::playPrevious(); break;
    case Kind::stop: break;
    }
    const auto result = PlaybackController::execute(command(action));
    vt.runUntilIdle();

    // The table is written before the stations exist, so it refers to their ids by placeholder,
    // and this fills in the values of the current run. Each search starts again from the front and
    // comes to an end because no inserted value contains a placeholder.
    auto expand = [&](std::string text) {
        const std::map<std::string, std::string> subst = {{"{A}", a.id.uuidString()},
                                                          {"{B}", b.id.uuidString()},
                                                          {"{C}", c.id.uuidString()},
                                                          {"{E}", "ScriptedEngine"}};
        for (const auto& [key, value] : subst) {
            for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key)) text.replace(pos, key.size(), value);
        }
        return text;
    };
    // Turns a stored id back into a station name for comparison. An id that belongs to none of the
    // three makes at() throw, which fails the row.
    const std::map<std::string, std::string> names = {
        {a.id.uuidString(), "A"}, {b.id.uuidString(), "B"}, {c.id.uuidString(), "C"}};

    EXPECT_EQ(result.station ? result.station->name : "", row.station);
    EXPECT_EQ(result.error, row.error);
    std::vector<std::string> expectedLog;
    for (const char* line : row.log) expectedLog.push_back(expand(line));
    EXPECT_EQ(shortcutLines(), expectedLog);
    EXPECT_EQ(names.at(*defaults().string(settingsKey::currentStationID)), row.currentID);
    // Reads the stored value itself, so a key that was not written stays distinct from one written
    // as false. The stop rows need this: cold ones expect false, live ones expect nothing.
    const auto was = foundation::SettingsStore::standard().storedObject(settingsKey::wasPlayingOnQuit);
    EXPECT_EQ(was ? std::optional<bool>(*was->asBool()) : std::nullopt, row.wasPlaying);
    std::vector<std::string> expectedPosts;
    for (const char* n : row.posted) expectedPosts.push_back(expand(n));
    EXPECT_EQ(notes.entries, expectedPosts);
    EXPECT_EQ(transportCalls(), std::vector<std::string>(row.engineCalls.begin(), row.engineCalls.end()));
}

// GoogleTest needs unique test names made of letters, digits and underscores. The array is indexed
// by the enum's value, so its order must follow Kind, and a new action needs an entry here. A live
// resume with an engine becomes resume_live_engine.
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    static const char* kinds[] = {"playStationID", "playStation", "resume", "toggle", "next", "previous", "stop"};
    return std::string(kinds[static_cast<int>(info.param.action)]) + (info.param.live ? "_live" : "_cold") +
           (info.param.engine ? "_engine" : "_noEngine");
}

INSTANTIATE_TEST_SUITE_P(AllActions, PlaybackCommandTable, ::testing::ValuesIn(rows), rowName);

TEST_F(PlaybackTest, PlayByIdentifierResolvesOnlyExactUpperCaseStoredIdentifiers) {
    const Station a = makeStation("A");
    storeFavorites({a});
    PlaybackController::registerAudioPlayer(engine);
    std::string lower = a.id.uuidString();
    // The cast to unsigned char keeps the argument in the range std::tolower accepts.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    sink.clear();
    const auto result = PlaybackController::execute(command(PlaybackCommandAction::playStationID(lower)));
    // The lookup compares text, so the same id in lower case finds no station, and the log repeats
    // it as it was given.
    EXPECT_EQ(result.error, PlaybackCommandError::stationNotFound);
    EXPECT_EQ(shortcutLines(), std::vector<std::string>{"Playback request failed: favorite station not found id=" +
                                                        lower + " source=shortcut"});
    // Resolved against what is stored even while a player is live.
    makePlayer();
    sink.clear();
    // The live list is emptied while the stored favorites still hold A, so getting A back shows
    // which of the two was searched.
    favorites->list = {};
    EXPECT_EQ(PlaybackController::execute(command(PlaybackCommandAction::playStationID(a.id.uuidString()))).station,
              a);
}

TEST_F(PlaybackTest, StationWithoutStreamFailsBeforeReachingThePlayer) {
    makePlayer();
    // A stream URL of spaces counts as unavailable. The check comes before the player is asked, so
    // no station gets selected and the engine sees no call.
    Station blank = makeStation("Blank", "   ");
    const auto result = PlaybackController::execute(command(PlaybackCommandAction::playStation(blank)));
    EXPECT_EQ(result.error, PlaybackCommandError::playbackUnavailable);
    EXPECT_EQ(shortcutLines().back(), "Playback request failed: unavailable stream station=Blank id=" +
                                          blank.id.uuidString() + " source=shortcut");
    EXPECT_FALSE(player->currentStation());
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(PlaybackTest, ColdPlayOfTheStationAlreadyPlayingWritesAndPostsNothing) {
    const Station a = makeStation("A");
    PlaybackController::registerAudioPlayer(engine);
    // The fake's state is set directly instead of through a play call, so its call list is still
    // empty and can show that the command added nothing.
    engine->station = a;
    engine->playing = true;
    const auto result = PlaybackController::execute(command(PlaybackCommandAction::playStation(a)));
    // Asking for the station that already plays succeeds and returns it, but as nothing is
    // started, the current station key stays unset.
    EXPECT_EQ(result.station, a);
    EXPECT_EQ(shortcutLines().back(), "Playback request already active station=A id=" + a.id.uuidString() +
                                          " source=shortcut path=cold engine=ScriptedEngine");
    EXPECT_FALSE(defaults().string(settingsKey::currentStationID));
    EXPECT_TRUE(notes.entries.empty());
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(PlaybackTest, ColdToggleWhilePlayingPausesAndForcedColdPlayUsesTheForcedRequirement) {
    const Station a = makeStation("A");
    storeFavorites({a});
    PlaybackController::registerAudioPlayer(engine);
    // The final true is the force flag, which reaches the engine as playForced instead of play.
    // This also leaves the engine playing, which the toggle below depends on.
    PlaybackController::execute(command(PlaybackCommandAction::playStation(a), PlaybackCommandContext::preserve(),
                                        PlaybackCommandSource::watchWidget, true));
    EXPECT_EQ(engine->calls, std::vector<std::string>{"playForced A"});
    // Drops what the forced start posted, so the last check sees just the toggle's notification.
    notes.entries.clear();

    const auto result = PlaybackController::execute(
        command(PlaybackCommandAction::togglePlayPause(), PlaybackCommandContext::preserve(),
                PlaybackCommandSource::remoteCommand));
    // A pause ends with neither a station nor an error, like the stop rows in the table.
    EXPECT_FALSE(result.station);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(shortcutLines().back(), "Toggle playback request source=remoteCommand path=cold action=pause");
    // The pause reaches the engine as a stop. The stored playing flag turns false while the
    // current station id stays A, so a later resume still has a station to start.
    EXPECT_EQ(engine->calls.back(), "stop");
    EXPECT_FALSE(defaults().boolValue(settingsKey::wasPlayingOnQuit));
    EXPECT_EQ(defaults().string(settingsKey::currentStationID), a.id.uuidString());
    EXPECT_EQ(notes.entries, std::vector<std::string>{"stopPlaybackFromShortcut"});
}

TEST_F(PlaybackTest, ColdStepWithUnknownCurrentStationStartsTheFirstFavoriteBothWays) {
    const Station a = makeStation("A"), b = makeStation("B");
    storeFavorites({a, b});
    PlaybackController::registerAudioPlayer(engine);
    // A random id matches neither favorite, so there is no position to step from and the first
    // favorite is used.
    defaults().set(settingsKey::currentStationID, foundation::Value(Uuid::random().uuidString()));
    EXPECT_EQ(PlaybackController::execute(command(PlaybackCommandAction::playNext())).station, a);
    // Set again because the first step stored A as current. Stepping back would then start from a
    // known favorite and no longer exercise the fallback.
    defaults().set(settingsKey::currentStationID, foundation::Value(Uuid::random().uuidString()));
    EXPECT_EQ(PlaybackController::execute(command(PlaybackCommandAction::playPrevious())).station, a);
}

TEST_F(PlaybackTest, ViewModelStepWithNowhereToGoLeavesThePlayerClosed) {
    makePlayer();
    sink.clear();
    // The final true asks for the player to be opened, but the step fails for want of a current
    // station and the player stays closed.
    const auto result = PlaybackController::execute(command(PlaybackCommandAction::playNext(),
                                                            PlaybackCommandContext::active(ActiveContext::recent),
                                                            PlaybackCommandSource::userInterface, false,
                                                            CurrentStationSelectionBehavior::restartPlayback, true));
    EXPECT_EQ(result.error, PlaybackCommandError::noCurrentStation);
    EXPECT_FALSE(player->isPlayerPresented());
    // The context line comes before the request line, so the context is set even though the step
    // then fails. The engine is logged as none because a player exists here without a registered
    // engine.
    EXPECT_EQ(shortcutLines(),
              (std::vector<std::string>{"Playback context set to recent source=userInterface next",
                                        "Next playback request source=userInterface path=viewModel engine=none"}));
}

TEST_F(PlaybackTest, ActiveContextPlayLogsTheContextAndOpensThePlayerOnce) {
    makePlayer();
    int presentedChanges = 0;
    // The comparison adds 1 for a matching name and 0 for another, so this counts changes of
    // isPlayerPresented alone.
    auto connection = player->changed.connect([&](std::string_view name) { presentedChanges += name == "isPlayerPresented"; });
    const Station a = makeStation("A");
    sink.clear();
    auto cmd = command(PlaybackCommandAction::playStation(a), PlaybackCommandContext::active(ActiveContext::catalog),
                       PlaybackCommandSource::userInterface, false, CurrentStationSelectionBehavior::restartPlayback,
                       true);
    EXPECT_EQ(PlaybackController::execute(cmd).station, a);
    // The player is already open, so repeating the command must not signal a second change.
    PlaybackController::execute(cmd);
    EXPECT_EQ(shortcutLines().front(),
              "Playback context set to catalog source=userInterface station=A id=" + a.id.uuidString());
    EXPECT_TRUE(player->isPlayerPresented());
    EXPECT_EQ(presentedChanges, 1);
    EXPECT_EQ(player->playbackSource().activeContext, ActiveContext::catalog);
}

TEST_F(PlaybackTest, QueriesReadThePlayerOrTheRegisteredEngine) {
    const Station a = makeStation("A");
    // With neither a player nor an engine, the queries answer false or empty instead of failing.
    EXPECT_FALSE(PlaybackController::isAudioPlaying());
    EXPECT_FALSE(PlaybackController::isPlaybackActive());
    EXPECT_FALSE(PlaybackController::recognitionSnapshot().isRecognizing);
    EXPECT_FALSE(PlaybackController::nowPlayingSnapshot().stationName);

    PlaybackController::registerAudioPlayer(engine);
    // No player exists yet, so the answers that follow come from the registered engine's station
    // and playing state.
    engine->station = a;
    engine->playing = true;
    EXPECT_TRUE(PlaybackController::isPlayingStation(a.id.uuidString()));
    std::string lower = a.id.uuidString();
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Station ids are matched by exact text here too, so the lower-case form does not count as
    // playing.
    EXPECT_FALSE(PlaybackController::isPlayingStation(lower));
    EXPECT_TRUE(PlaybackController::isAudioPlaying());

    // With a player present, its station and artist fill the snapshot. No title was set, so that
    // field stays empty.
    makePlayer();
    player->play(a, false);
    player->setNowPlayingArtist("Artist");
    EXPECT_TRUE(PlaybackController::isPlaybackActive());
    const auto snapshot = PlaybackController::nowPlayingSnapshot();
    EXPECT_EQ(snapshot.stationName, "A");
    EXPECT_EQ(snapshot.artist, "Artist");
    EXPECT_FALSE(snapshot.title);
}

}  // namespace
}  // namespace tavelo::testing
