// The player's playback operations for the station that is already current,
// stream switches, favorites changes, engine callbacks and the lifecycle
// observers.

#include "PlaybackTestHarness.h"

#include "Tavelo/model/RemoteCommandCenter.h"
#include "Tavelo/playback/MetadataHandling.h"

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

// Writes the metadata calls down as text, with "-" for a missing artist or title: an artist alone
// gives "handle A/-". The methods with empty bodies leave no trace, so an expected list need not
// mention them.
class RecordingMetadata : public MetadataHandling {
public:
    std::vector<std::string> calls;
    void setPlayer(std::weak_ptr<MetadataPlayer>) override {}
    void handleStreamMetadata(const std::optional<std::string>& a, const std::optional<std::string>& t,
                              bool replay) override {
        calls.push_back("handle " + a.value_or("-") + "/" + t.value_or("-") + (replay ? " replay" : ""));
    }
    void deferStreamMetadata(const std::optional<std::string>& a, const std::optional<std::string>& t) override {
        calls.push_back("defer " + a.value_or("-") + "/" + t.value_or("-"));
    }
    void handleMetadataRejected() override { calls.push_back("rejected"); }
    void clearDeferredStreamMetadata() override {}
    void cancelPendingWork() override {}
    void refreshLookup() override { calls.push_back("refresh"); }
    void snapshotNowPlayingForOverlay() override { calls.push_back("snapshot"); }
    bool replayDeferredStreamMetadata() override {
        calls.push_back("replay");
        return false;
    }
};

class OperationsTest : public PlaybackTest {
protected:
    // The in-memory center is installed before the test body makes a player, because the player
    // puts its targets on the shared center when it is attached.
    OperationsTest() {
        remote = std::make_shared<InMemoryRemoteCommandCenter>();
        RemoteCommandCenter::setShared(remote);
    }
    // Runs before the base destructor releases the player, so the shared center is already cleared
    // when the player goes.
    ~OperationsTest() override { RemoteCommandCenter::setShared(nullptr); }

    // A player whose current station plays audibly.
    void playAudibly(const Station& station) {
        makePlayer();
        player->play(station, false);
        player->playbackPhaseCoordinator().setPhase(PlaybackPhase::playing);
        vt.runUntilIdle();
        engine->calls.clear();
        sink.clear();
    }
    // A player on the favorites that takes a favorites change as `decision` then says.
    void makePlayerDecidingBy(const FavoritesStationChangeDecision& decision) {
        // The decision is captured by reference and read at each change. A test can thus alter its
        // variable between changes, but the variable has to be alive whenever onChanged is called.
        // This player is neither registered with the controller nor linked to the engine for
        // now-playing pushes.
        PlayerDependencies deps;
        deps.recentStations = &recent;
        deps.decideFavoritesChange = [&decision](const std::optional<Station>&, const std::vector<Station>&, bool) {
            return decision;
        };
        player = PlayerViewModel::create(engine, nullptr, defaults(), deps);
        player->attachFavorites(favorites);
    }

    std::shared_ptr<InMemoryRemoteCommandCenter> remote;
};

TEST_F(OperationsTest, PlayingTheAudibleCurrentStationAgainOnlyClearsTheFallbackRecord) {
    const Station station = makeStation("Same");
    playAudibly(station);
    // The record is set again in each round because the play before it cleared it. Force makes no
    // difference while the station is both current and audible.
    for (bool force : {false, true}) {
        player->setStreamFallbackStationID(station.id);
        player->play(station, force);
        EXPECT_FALSE(player->streamFallbackStationID());
    }
    // Even restartPlayback together with force leaves an audible current station running, so the
    // engine hears nothing.
    player->playWithContext(station, ActiveContext::recent, CurrentStationSelectionBehavior::restartPlayback, true);
    EXPECT_TRUE(transportCalls().empty());
    EXPECT_TRUE(shortcutLines().empty());
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::playing);
}

TEST_F(OperationsTest, PlayingTheSilentCurrentStationRepairsIt) {
    const Station station = makeStation("Repair");
    // The engine takes the play call but stays silent. The second play then meets a current
    // station with a busy phase and no sound, which is the state that counts as needing repair.
    engine->start = ScriptedEngine::Start::silent;
    makePlayer();
    player->play(station, false);
    player->playbackPhaseCoordinator().setPhase(PlaybackPhase::buffering);
    player->setNowPlayingArtist("Old");
    engine->calls.clear();
    player->play(station, false);
    EXPECT_EQ(shortcutLines().back(), "Playback request repairing silent state station=Repair id=" +
                                          station.id.uuidString() + " force=false");
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"play Repair"});
    // A repair begins the station afresh: the old artist is dropped and the phase goes from
    // buffering back to starting.
    EXPECT_FALSE(player->nowPlayingArtist());
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::starting);
}

TEST_F(OperationsTest, CurrentStationBehaviours) {
    const Station station = makeStation("Current"), other = makeStation("Other");
    playAudibly(station);
    // For the station that is already current, openPlayer shows the player and sends the engine
    // nothing.
    player->playWithContext(station, ActiveContext::favorites, CurrentStationSelectionBehavior::openPlayer, false);
    EXPECT_TRUE(player->isPlayerPresented());
    EXPECT_TRUE(transportCalls().empty());

    player->setIsPlayerPresented(false);
    // For any other station the same behaviour starts playback and leaves the player closed, so
    // the flag is lowered first to make that visible.
    player->playWithContext(other, ActiveContext::favorites, CurrentStationSelectionBehavior::openPlayer, false);
    EXPECT_FALSE(player->isPlayerPresented());
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"play Other"});

    // playIfStopped while starting: only the context changes.
    engine->calls.clear();
    player->playWithContext(other, ActiveContext::catalog, CurrentStationSelectionBehavior::playIfStopped, false);
    EXPECT_TRUE(transportCalls().empty());
    EXPECT_EQ(player->playbackSource().activeContext, ActiveContext::catalog);
}

TEST_F(OperationsTest, ToggleStopsBusyPhasesAndRepairsASilentPlayingPhase) {
    const Station station = makeStation("Toggle");
    playAudibly(station);
    // The phase still says playing while the engine is silent. The toggle takes this as a state to
    // repair and not as a wish to stop, and it forces the start. Two lines result, one from the
    // toggle and one from the play request it makes with force=true.
    engine->playing = false;
    player->togglePlayback();
    const std::string who = "station=Toggle id=" + station.id.uuidString();
    EXPECT_EQ(shortcutLines(), (std::vector<std::string>{"Toggle playback repairing silent state " + who,
                                                         "Playback request repairing silent state " + who + " force=true"}));
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"playForced Toggle"});

    // The same silence during recovering leads to a stop, because that phase counts as busy and
    // the toggle ends it.
    player->playbackPhaseCoordinator().setPhase(PlaybackPhase::recovering);
    engine->playing = false;
    player->togglePlayback();
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);
    EXPECT_EQ(transportCalls().back(), "stop");

    // From stopped the start is deferred to a later turn.
    engine->calls.clear();
    // The phase changes within the call but the engine is asked one turn later, so a stop or
    // another station can still come in between.
    player->togglePlayback();
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::starting);
    EXPECT_TRUE(transportCalls().empty());
    vt.runUntilIdle();
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"play Toggle"});
}

TEST_F(OperationsTest, StreamSwitchRestartsAnActiveStationOnTheChosenStream) {
    Station station = makeStation("Streams");
    FavoriteStationStream a{"http://127.0.0.1:9/a", 1, true, true};
    FavoriteStationStream b{"http://127.0.0.1:9/b", 2};
    station.catalogStreams = std::vector<FavoriteStationStream>{a, b};
    playAudibly(station);

    player->switchStream(a);  // already selected
    EXPECT_TRUE(transportCalls().empty());
    // The station stays the same and only its effective address changes to that of b. Because it
    // was active, the engine gets a fresh play call and the phase returns to starting.
    player->switchStream(b);
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"play Streams"});
    EXPECT_EQ(player->currentStation()->effectiveStreamURL(), b.streamURL);
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::starting);
    // The restart has to be watched like a first start, so there must be a watchdog task and it
    // must not be a cancelled one left over from before.
    EXPECT_TRUE(player->playbackStartWatchdog().task().isValid());
    EXPECT_FALSE(player->playbackStartWatchdog().task().isCancelled());

    // This station lists one stream and b is not it, so the switch is refused. The calls are
    // cleared after the station is set, because setting it can reach the engine as well.
    Station single = makeStation("Single");
    single.catalogStreams = std::vector<FavoriteStationStream>{a};
    player->setCurrentStation(single);
    engine->calls.clear();
    player->switchStream(b);
    EXPECT_TRUE(transportCalls().empty());
}

TEST_F(OperationsTest, FavoritesChangesRenameWithoutRestartOrMoveByTheDecision) {
    Station station = makeStation("Fav");
    // Starts empty and is filled before each change below; the player reads it through the
    // reference.
    FavoritesStationChangeDecision next;
    makePlayerDecidingBy(next);
    player->play(station, false);
    player->setNowPlayingArtist("Kept");
    engine->calls.clear();

    Station renamed = station;
    renamed.name = "Fav renamed";
    // What the favorites' decision answers for a rename while playing: take the
    // station over, no restart.
    next = {renamed, false};
    favorites->onChanged({renamed});
    EXPECT_EQ(player->currentStation()->name, "Fav renamed");
    EXPECT_EQ(player->nowPlayingArtist(), "Kept");  // same stream: no reset
    EXPECT_TRUE(transportCalls().empty()) << ::testing::PrintToString(transportCalls());
    EXPECT_TRUE(isActive(player->playbackPhase()));

    Station moved = renamed;
    // A new address means another stream, so the song of the old one is dropped. The decision
    // still asks for no restart, so the engine is handed the station with setCurrentStation and
    // gets no play call.
    moved.streamURL = "http://127.0.0.1:9/moved";
    next = {moved, false};
    engine->calls.clear();
    favorites->onChanged({moved});
    EXPECT_FALSE(player->nowPlayingArtist());
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"setCurrentStation Fav renamed"});
}

TEST_F(OperationsTest, FavoritesChangesOfWhatTheEngineReadsReachItKeepingTheSong) {
    const Station station = makeStation("Fav");
    FavoritesStationChangeDecision next;
    makePlayerDecidingBy(next);
    // makePlayerDecidingBy leaves this link out. Without it the now-playing push checked below
    // would not reach the engine.
    player->addNowPlayingObserver(engine);
    player->play(station, false);
    player->setNowPlayingArtist("Kept");
    // Each entry alters one field and leaves name and address alone, so a failure points to a
    // single field that was not passed on.
    const std::vector<std::pair<const char*, std::function<void(Station&)>>> changes = {
        {"volume", [](Station& s) { s.volumeOffset = 0.4; }},
        {"wifi buffer", [](Station& s) { s.wifiBuffer = 12; }},
        {"cellular buffer", [](Station& s) { s.cellularBuffer = 3; }},
        {"warm-up", [](Station& s) { s.warmupAttempts = 2; }},
        {"warm-up delay", [](Station& s) { s.warmupDelaySeconds = 0.5; }},
        {"cooldown", [](Station& s) { s.warmupCooldownMinutes = 4; }},
    };
    Station updated = station;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // The changes pile up in one copy. Each round therefore differs from the round before in
        // just one field, and the comparison with the engine's station also shows that earlier
        // changes were kept.
        change(updated);
        next = {updated, false};
        engine->calls.clear();
        favorites->onChanged({updated});
        EXPECT_EQ(transportCalls(), std::vector<std::string>{"setCurrentStation Fav"});
        EXPECT_EQ(engine->station, updated);
        // The song stays shown: written again after the station alone.
        EXPECT_EQ(engine->calls.back(), "nowPlayingDidChange Kept / - @ Fav");
        EXPECT_EQ(player->nowPlayingArtist(), "Kept");
    }
    // Stopped, the engine still takes the copy it would play from.
    player->stop();
    updated.volumeOffset = 0.9;
    next = {updated, false};
    engine->calls.clear();
    // The stop has ended playback, yet the change still reaches the engine as setCurrentStation,
    // and no play call follows.
    favorites->onChanged({updated});
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"setCurrentStation Fav"});
    EXPECT_EQ(engine->station->volumeOffset, std::optional<double>(0.9));
}

TEST_F(OperationsTest, EngineCallbacksReachThePlayer) {
    auto metadata = std::make_shared<RecordingMetadata>();
    // The player is built by hand here because makePlayer has no way to pass a metadata handler.
    PlayerDependencies deps;
    deps.recentStations = &recent;
    deps.metadataHandler = metadata;
    player = PlayerViewModel::create(engine, nullptr, defaults(), deps);
    player->attachFavorites(favorites);
    player->attachFavorites(favorites);  // a second binding replaces the first
    // A second set of targets would show as 2, and one press on the remote would act twice. The
    // observer count below likewise changes when a lifecycle observer is added or removed.
    EXPECT_EQ(remote->targetCount(RemoteCommand::play), 1u);
    EXPECT_EQ(player->lifecycleObserverCoordinator().observerCount(), 7u);

    engine->onMetadataUpdate("A", "T");
    // While manual recognition is active, stream metadata is deferred and not handled, so B/U
    // arrives as "defer". A rejection is passed on even then.
    player->setIsManualShazamActive(true);
    engine->onMetadataUpdate("B", "U");
    engine->onMetadataRejected();
    EXPECT_EQ(metadata->calls, (std::vector<std::string>{"handle A/T", "defer B/U", "rejected"}));

    // A remote play while audibly playing writes only its line.
    player->play(makeStation("Remote"), false);
    // The toggle, the repair and the remote play all look at phase and engine together. The engine
    // is audible by default, so setting the phase completes the audible state.
    player->playbackPhaseCoordinator().setPhase(PlaybackPhase::playing);
    vt.runUntilIdle();
    engine->calls.clear();
    sink.clear();
    remote->send(RemoteCommand::play);
    vt.runUntilIdle();
    EXPECT_EQ(shortcutLines(), std::vector<std::string>{"Remote command play"});
    EXPECT_TRUE(transportCalls().empty());

    // The line is written even once the player is gone.
    player.reset();
    remote->send(RemoteCommand::pause);
    vt.runUntilIdle();
    EXPECT_EQ(shortcutLines().back(), "Remote command pause");
}

TEST_F(OperationsTest, CatalogListsBecomeTheCatalogSnapshot) {
    makePlayer();
    // The bare post carries no list and must leave the snapshot empty. The helper below posts the
    // same change with its stations.
    rt::NotificationCenter::shared().post(notification::catalogStationsDidChange);
    vt.runUntilIdle();
    EXPECT_TRUE(player->playbackSource().catalogSnapshot.empty());
    postCatalogStationsDidChange({makeStation("K")});
    vt.runUntilIdle();
    ASSERT_EQ(player->playbackSource().catalogSnapshot.size(), 1u);
    EXPECT_EQ(player->playbackSource().catalogSnapshot[0].name, "K");
}

TEST_F(OperationsTest, ShortcutPlaybackForAStationNotAmongTheFavoritesIsIgnored) {
    favorites->list = {makeStation("A")};
    makePlayer();
    // A random identifier matches no favorite, so no station is selected and no line is written
    // about it.
    postPlayStationFromShortcut(Uuid::random().uuidString());
    vt.runUntilIdle();
    EXPECT_FALSE(player->currentStation());
    EXPECT_TRUE(shortcutLines().size() == 1u);  // only the registration line
}

}  // namespace
}  // namespace tavelo::testing

namespace tavelo::testing {
namespace {

TEST_F(PlaybackTest, ADeferredStartOvertakenByAStopOrAnotherStationDoesNotPlay) {
    makePlayer();
    const Station a = makeStation("A"), b = makeStation("B");
    player->setCurrentStation(a);
    player->resumePlayback();
    // resumePlayback has already moved the phase to starting, so this toggle stops instead of
    // starting. When the queued start gets its turn it has been overtaken, and "stop" stays the
    // only transport call.
    player->togglePlayback();  // stops while the start is still queued
    vt.runUntilIdle();
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"stop"});
    EXPECT_EQ(player->playbackPhase(), PlaybackPhase::stopped);

    engine->calls.clear();
    player->resumePlayback();
    // B is played at once while the start of A is still queued. If that start ran afterwards, the
    // engine would end on A while the player showed B.
    player->play(b, false);
    vt.runUntilIdle();
    EXPECT_EQ(transportCalls(), std::vector<std::string>{"play B"});
    EXPECT_EQ(engine->station, b);
}

}  // namespace
}  // namespace tavelo::testing
