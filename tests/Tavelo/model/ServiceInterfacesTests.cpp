/*
 * Exercises the model's service interfaces with in-memory and canned implementations under virtual
 * time. A remote command travels from the command center to the engine bound to it, is answered at
 * once, and reaches the engine's callback only when the main queue is run with runUntilIdle. The
 * tests therefore send first, drain the queue, and then look at the counters. The rest checks that
 * catalog tags compare and hash by value and that a music lookup can be awaited through its base
 * class.
 */
#include "Tavelo/model/CatalogTag.h"
#include "Tavelo/model/ImageCacheProtocol.h"
#include "Tavelo/model/MusicLookupServiceProtocol.h"
#include "Tavelo/model/StationSearchServiceProtocol.h"
#include "Tavelo/model/RemoteCommandCenter.h"

#include "tests/support/FakeAudioPlayerService.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tavelo;
using tavelo::testing::FakeAudioPlayerService;

namespace {

constexpr RemoteCommand allCommands[] = {RemoteCommand::play, RemoteCommand::pause, RemoteCommand::togglePlayPause,
                                         RemoteCommand::nextTrack, RemoteCommand::previousTrack};

// Counts each callback an engine raises for a remote command.
struct Hits {
    int play = 0, pause = 0, toggle = 0, next = 0, previous = 0;
    // The callbacks keep a pointer to this object, so a Hits must stay alive and at the same
    // address while the engine can still call them.
    void bind(AudioPlayerCallbackConfigurable& engine) {
        engine.onPlay = [this] { ++play; };
        engine.onPause = [this] { ++pause; };
        engine.onTogglePlayPause = [this] { ++toggle; };
        engine.onNextTrack = [this] { ++next; };
        engine.onPreviousTrack = [this] { ++previous; };
    }
    int total() const { return play + pause + toggle + next + previous; }
};

}  // namespace

TEST(RemoteCommandsTest, EachCommandReachesItsCallbackOnTheMainQueue) {
    rt::VirtualTime vt;
    InMemoryRemoteCommandCenter center;
    FakeAudioPlayerService engine;
    engine.configureRemoteCommands(center);
    Hits hits;
    hits.bind(engine);
    for (auto command : allCommands) EXPECT_EQ(center.send(command), RemoteCommandStatus::success);
    EXPECT_EQ(hits.total(), 0);  // delivered through the main queue, not inline
    vt.runUntilIdle();
    EXPECT_EQ(hits.play, 1);
    EXPECT_EQ(hits.pause, 1);
    EXPECT_EQ(hits.toggle, 1);
    EXPECT_EQ(hits.next, 1);
    EXPECT_EQ(hits.previous, 1);
}

TEST(RemoteCommandsTest, BindingASecondEngineReplacesTheFirst) {
    rt::VirtualTime vt;
    InMemoryRemoteCommandCenter center;
    FakeAudioPlayerService first;
    FakeAudioPlayerService second;
    Hits firstHits;
    Hits secondHits;
    first.configureRemoteCommands(center);
    firstHits.bind(first);
    second.configureRemoteCommands(center);
    secondHits.bind(second);
    for (auto command : allCommands) {
        // Configuring the second engine took the first one's targets off the center; with both
        // left on, the count would be 2 and each command would go to both engines.
        EXPECT_EQ(center.targetCount(command), 1u);
        center.send(command);
    }
    vt.runUntilIdle();
    EXPECT_EQ(firstHits.total(), 0);
    EXPECT_EQ(secondHits.total(), 5);
}

TEST(RemoteCommandsTest, AbsentCallbackOrGoneEngineIsAnsweredWithSuccessAndDoesNothing) {
    rt::VirtualTime vt;
    InMemoryRemoteCommandCenter center;
    auto engine = std::make_unique<FakeAudioPlayerService>();
    engine->configureRemoteCommands(center);
    // No callback is set yet, and the sender still gets success, so the status does not tell
    // whether something acted on the command.
    EXPECT_EQ(center.send(RemoteCommand::nextTrack), RemoteCommandStatus::success);
    vt.runUntilIdle();
    EXPECT_TRUE(engine->calls.empty());

    // The callback set when the delivery runs is the one called.
    int next = 0;
    center.send(RemoteCommand::nextTrack);
    engine->onNextTrack = [&] { ++next; };
    vt.runUntilIdle();
    EXPECT_EQ(next, 1);

    center.send(RemoteCommand::nextTrack);
    // The delivery is already queued when the engine is destroyed, so the queued work must not
    // reach into it; next stays at 1.
    engine.reset();
    vt.runUntilIdle();
    EXPECT_EQ(next, 1);
    EXPECT_EQ(center.send(RemoteCommand::nextTrack), RemoteCommandStatus::success);
    vt.runUntilIdle();
}

TEST(RemoteCommandsTest, SharedCentreIsUsedByDefaultAndCanBeReplaced) {
    rt::VirtualTime vt;
    auto center = std::make_shared<InMemoryRemoteCommandCenter>();
    RemoteCommandCenter::setShared(center);
    FakeAudioPlayerService engine;
    engine.configureRemoteCommands();
    int toggles = 0;
    engine.onTogglePlayPause = [&] { ++toggles; };
    center->send(RemoteCommand::togglePlayPause);
    vt.runUntilIdle();
    EXPECT_EQ(toggles, 1);
    // The shared center outlives a test, so it is put back; passing null makes shared() return
    // something other than this center.
    RemoteCommandCenter::setShared(nullptr);
    EXPECT_NE(RemoteCommandCenter::shared(), center);
}

TEST(CatalogTagTest, EqualityAndHashCoverAllFields) {
    const CatalogTag a{.tag = "jazz", .displayName = "Jazz", .category = std::nullopt, .stationCount = 10};
    CatalogTag b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    b.stationCount = 11;
    EXPECT_NE(a, b);
    b = a;
    // An empty category and an absent one are different values, for equality and for the hash.
    b.category = "";
    EXPECT_NE(a, b);
    EXPECT_NE(a.hashValue(), b.hashValue());
    EXPECT_EQ(a.id(), "jazz");
}

namespace {

class CannedLookup : public MusicLookupServiceProtocol {
public:
    rt::Async<std::optional<MusicLookupResult>> lookup(std::optional<std::string> artist, std::optional<std::string> title,
                                                       std::optional<MusicLookupStationContext> station) override {
        // Yielding first makes the lookup suspend, so the caller's await has to be resumed by the
        // virtual loop rather than finishing inline.
        co_await rt::yield();
        if (!artist || !title) co_return std::nullopt;
        co_return MusicLookupResult{.trackName = *title, .artistName = *artist, .displayArtist = station ? station->name : std::nullopt,
                                    .confidence = 0.9};
    }
};

}  // namespace

TEST(MusicLookupServiceProtocolTest, ImplementationsAreAwaitedThroughTheInterface) {
    rt::VirtualTime vt;
    CannedLookup lookup;
    MusicLookupServiceProtocol& service = lookup;
    std::optional<MusicLookupResult> found;
    // Starts with a value so that the empty result checked below can only come from the lookup.
    std::optional<MusicLookupResult> missing = MusicLookupResult{};
    auto body = [&]() -> rt::Task {
        // Arguments are named first: GCC 12 destroys a brace-initialised
        // temporary made inside a co_await expression twice.
        std::optional<std::string> artist = "Artist";
        std::optional<std::string> title = "Song";
        std::optional<MusicLookupStationContext> context = MusicLookupStationContext{.id = Uuid::random(), .name = "Radio"};
        found = co_await service.lookup(artist, title, context);
        missing = co_await service.lookup(std::nullopt, title, std::nullopt);
    };
    rt::Task task = body();  // the closure outlives the coroutine that uses its captures
    vt.runUntilIdle();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->trackName, "Song");
    EXPECT_EQ(found->displayArtist, "Radio");
    EXPECT_FALSE(missing);
}
