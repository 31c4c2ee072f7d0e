// Three devices on one in-memory cloud, in virtual time: who stops when
// another device starts, and when a claim goes out.

#include "tests/Tavelo/integration/DeviceRig.h"

#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/integration/PlaybackDeviceID.h"
#include "Tavelo/model/Notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tavelo::test {
namespace {

using namespace std::chrono_literals;
using Claim = PlaybackOwnershipClaim;

// Devices A, B and C with the setting on; A has played station1 for 5 s.
struct World {
    // Leaves every test with A playing, its start 5 s in the past and its claim already published.
    // The ages in the tests refer to this: a claim 1 s old is newer than A's start, one 6 s old is
    // older. B and C are started but idle.
    World() {
        for (Device* d : {&A, &B, &C}) {
            d->setStopOthers(true);
            d->ownership->start();
        }
        A.player->phase = PlaybackPhase::playing;
        A.ownership->noteLocalPlaybackStarted(station1);
        vt.advance(5s);  // A's start is in the past and its own claim is out
        A.player->phase = PlaybackPhase::playing;
    }

    // Reads back the one record the devices share. It is empty when the key is missing, holds
    // something other than data, or does not decode.
    std::optional<Claim> storedClaim() const {
        auto data = bus->value(CloudPlaybackOwnershipCoordinator::claimKey);
        if (!data || !data->asData()) return std::nullopt;
        const auto& bytes = *data->asData();
        return Claim::decode(std::string(bytes.begin(), bytes.end()));
    }

    // A claim written by another program on the server side.
    Claim remoteClaim(const std::string& deviceID, double ageSeconds = 0) {
        // A positive age puts the creation into the past, a negative one into the future. Each
        // call makes a new claim id, so two claims are never taken for the same one.
        Claim claim;
        claim.claimID = Uuid::random().uuidString();
        claim.deviceID = deviceID;
        claim.deviceName = "Phone";
        claim.platform = "iOS";
        claim.createdAt = wallSecondsNow() - ageSeconds;
        // Valid for 300 s from its creation, so a claim made with an age of 300 has just run out.
        claim.expiresAt = claim.createdAt + 300;
        return claim;
    }
    void serverWrite(const Claim& claim) {
        const std::string bytes = claim.encode();
        bus->serverSet(CloudPlaybackOwnershipCoordinator::claimKey,
                       foundation::Value(foundation::Data(bytes.begin(), bytes.end())));
        // Lets the devices handle the change before returning, without moving the clock.
        vt.runUntilIdle();
    }
    // Counts over all devices, since they log to one sink. Claims put in through serverWrite() are
    // not counted, as no device published them, and A's own from the constructor makes the count
    // start at 1.
    int publications() const {
        int n = 0;
        for (const auto& m : logs.messages("CloudPlaybackOwnership")) n += m.starts_with("Published playback owner claim");
        return n;
    }

    rt::VirtualTime vt;
    log::MemorySink logs;
    // Has to stand before the devices, whose initialisers take it.
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    Device A{bus, "A"}, B{bus, "B"}, C{bus, "C"};
    Uuid station1 = Uuid::random(), station2 = Uuid::random();
};

// Each test gets a fresh World as its base and uses the members directly. The tests with a table
// build a World of their own for each row instead.
class OwnershipTest : public ::testing::Test, public World {};

TEST_F(OwnershipTest, AStartOnBStopsAAfterTheDelayAndLeavesStoppedDevicesAlone) {
    B.startPlaying(station2);
    // A claim goes out 800 ms after the start, so A still plays at 790 ms and has stopped 10 ms
    // later.
    vt.advance(790ms);
    EXPECT_TRUE(A.playing());
    vt.advance(10ms);
    EXPECT_FALSE(A.playing());
    EXPECT_TRUE(B.playing());
    // C was not playing, so it must not even be told to stop.
    EXPECT_EQ(C.player->stops, 0);
    EXPECT_TRUE(logs.contains("Stopping local playback due to remote owner device=B platform=linux stationID=" +
                              station2.uuidString()));
    auto claim = storedClaim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->deviceID, B.ownership->deviceID());
    EXPECT_EQ(claim->expiresAt - claim->createdAt, 300);
    // A plain start carries no reason; only a handoff sets one.
    EXPECT_FALSE(claim->reason);
}

// Whether A (playing, started 5 s ago) stops for a claim.
TEST(Ownership, ClaimsThatDoNotEntitleAreIgnored) {
    struct Case {
        const char* name;
        std::function<void(World&)> act;
        bool aStops;
    };
    // Each row changes one thing. The claim with our own id is also a handoff aimed here, so
    // nothing but the id can rule it out. Age 300 is expired, age 6 lies before A's start 5 s ago,
    // and age 1 lies after it. The station does not matter: a claim for the very one playing here
    // still stops A.
    const std::vector<Case> cases = {
        {"setting off ignores a plain claim",
         [](World& t) {
             t.A.setStopOthers(false);
             t.serverWrite(t.remoteClaim("PHONE"));
         },
         false},
        {"setting off still honours a handoff claim aimed here",
         [](World& t) {
             t.A.setStopOthers(false);
             auto c = t.remoteClaim("PHONE");
             c.reason = "handoff";
             c.targetDeviceID = t.A.ownership->deviceID();
             t.serverWrite(c);
         },
         true},
        {"setting off ignores a handoff claim aimed elsewhere",
         [](World& t) {
             t.A.setStopOthers(false);
             auto c = t.remoteClaim("PHONE");
             c.reason = "handoff";
             c.targetDeviceID = "SOMEONE";
             t.serverWrite(c);
         },
         false},
        {"a claim with our own device id",
         [](World& t) {
             auto c = t.remoteClaim(t.A.ownership->deviceID());
             c.reason = "handoff";
             c.targetDeviceID = t.A.ownership->deviceID();
             t.serverWrite(c);
         },
         false},
        {"an expired claim", [](World& t) { t.serverWrite(t.remoteClaim("PHONE", 300)); }, false},
        {"a claim older than the local start", [](World& t) { t.serverWrite(t.remoteClaim("PHONE", 6)); },
         false},
        {"a fresh claim of another device", [](World& t) { t.serverWrite(t.remoteClaim("PHONE", 1)); }, true},
        {"a claim for the station playing here", [](World& t) {
             auto c = t.remoteClaim("PHONE");
             c.stationID = t.station1.uuidString();
             t.serverWrite(c);
         }, true},
        {"an unreadable record", [](World& t) {
             t.bus->serverSet(CloudPlaybackOwnershipCoordinator::claimKey,
                              foundation::Value(foundation::Data{'{', '}'}));
             t.vt.runUntilIdle();
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so neither a changed setting nor a claim already applied reaches the
        // next one.
        World fresh;
        c.act(fresh);
        EXPECT_EQ(!fresh.A.playing(), c.aStops);
    }
}

TEST_F(OwnershipTest, AnAppliedClaimIsNotAppliedTwice) {
    const Claim claim = remoteClaim("PHONE");
    serverWrite(claim);
    ASSERT_FALSE(A.playing());
    A.player->phase = PlaybackPhase::playing;  // playing again without a reported start
    // Becoming active makes A look at the stored claim again. It is still valid and newer than A's
    // start, so only the memory of having applied it keeps A playing.
    A.application.post(notification::applicationWillBecomeActive);
    vt.runUntilIdle();
    EXPECT_TRUE(A.playing());
    EXPECT_EQ(A.player->stops, 1);
}

TEST_F(OwnershipTest, AClaimWhileStoppedStaysUnhandledUntilPlaybackIsActive) {
    A.player->phase = PlaybackPhase::stopped;
    // Arrives while A is stopped. There is nothing to stop, and the claim must not be marked as
    // handled, or the check below would pass over it.
    serverWrite(remoteClaim("PHONE", 1));
    A.player->phase = PlaybackPhase::playing;  // lastLocalPlaybackStartedAt stays at the older start
    A.application.post(notification::applicationWillBecomeActive);
    vt.runUntilIdle();
    EXPECT_FALSE(A.playing());
}

TEST_F(OwnershipTest, StartsWithinTheDelayPublishOneClaim) {
    // Different stations: only the second goes out.
    B.startPlaying(station1);
    vt.advance(300ms);
    B.startPlaying(station2);
    // 1099 ms after the first start, but only 799 ms after the second. The change of station began
    // the delay again; otherwise the first claim would have gone out at 800 ms.
    vt.advance(799ms);
    EXPECT_EQ(publications(), 1);  // A's own from SetUp
    vt.advance(1ms);
    EXPECT_EQ(publications(), 2);
    EXPECT_EQ(storedClaim()->stationID, station2.uuidString());

    // The same station twice: the first start's claim stands, with its time.
    vt.advance(10s);
    // Taken before the start, as the claim must carry the time of the start and not that of its
    // publication 800 ms later.
    const double firstStart = wallSecondsNow();
    C.startPlaying(station1);
    vt.advance(500ms);
    C.startPlaying(station1);
    // 800 ms after the first start and 300 ms after the second: a repeat of the pending station
    // does not begin the delay again.
    vt.advance(300ms);
    EXPECT_EQ(publications(), 3);
    EXPECT_DOUBLE_EQ(storedClaim()->createdAt, firstStart);
    // Time enough for a claim of the second start to show up, if there were one.
    vt.advance(2s);
    EXPECT_EQ(publications(), 3);
}

TEST_F(OwnershipTest, ARepeatOfThePublishedStationWaitsTwoAndAHalfSeconds) {
    B.startPlaying(station2);
    vt.advance(800ms);
    ASSERT_EQ(publications(), 2);
    vt.advance(1s);
    B.startPlaying(station2);  // 1 s after the publication: out at 2.5 s
    // The publication was at 0.8 s and the repeat at 1.8 s. The claim is due 2.5 s after the
    // publication, at 3.3 s, so 1.5 s after the repeat instead of the usual 0.8 s.
    vt.advance(1499ms);
    EXPECT_EQ(publications(), 2);
    vt.advance(1ms);
    EXPECT_EQ(publications(), 3);
    vt.advance(10s);
    B.startPlaying(station2);  // long after: the plain delay
    vt.advance(800ms);
    EXPECT_EQ(publications(), 4);
}

TEST_F(OwnershipTest, AHandoffClaimStopsTheSourceAndGuardsARestartForFiveSeconds) {
    // With the setting off a plain claim would leave A playing, so its stop below can only come
    // from the handoff.
    A.setStopOthers(false);
    B.player->phase = PlaybackPhase::playing;
    B.ownership->publishHandoffClaim(station1, A.ownership->deviceID());
    // No time passes here: a handoff claim goes out at once, without the 800 ms of a plain start.
    vt.runUntilIdle();
    EXPECT_FALSE(A.playing());
    EXPECT_EQ(storedClaim()->reason, "handoff");
    EXPECT_EQ(storedClaim()->targetDeviceID, A.ownership->deviceID());

    const int before = publications();
    vt.advance(4s);
    B.startPlaying(station1);  // the continuation's own start: no plain claim
    // Longer than both delays, 0.8 s and 2.5 s, so a claim that is missing now is not merely late.
    vt.advance(3s);
    EXPECT_EQ(publications(), before);
    B.startPlaying(station1);  // 7 s after: a claim again
    vt.advance(3s);
    EXPECT_EQ(publications(), before + 1);
}

TEST_F(OwnershipTest, OnlyChangesOfTheClaimKeyOrUnlistedChangesEvaluate) {
    // Stopped while the claim arrives, so that it stays unapplied and is still waiting when the
    // two announcements come.
    A.player->phase = PlaybackPhase::stopped;
    serverWrite(remoteClaim("PHONE", -1));  // created just after now: newer than A's start
    A.player->phase = PlaybackPhase::playing;
    // Names another key, so A does not look at the claim although it would now apply.
    bus->announce(foundation::CloudChangeReason::serverChange, {"favorites_v1"});
    vt.runUntilIdle();
    EXPECT_TRUE(A.playing());
    bus->announce(foundation::CloudChangeReason::serverChange, {CloudPlaybackOwnershipCoordinator::claimKey});
    vt.runUntilIdle();
    EXPECT_FALSE(A.playing());
}

TEST(Ownership, AWakeChecksAtOnceAfterTwoAndAfterTenSecondsAndARewakeRestarts) {
    // A's setting is off while the claim arrives, so only the checks that come
    // after the setting is turned back on can apply it.
    struct Case {
        const char* name;
        double wakeAt2;     // second wake (0: none)
        double settingOnAt;  // after the first wake
        double stopsAt;
    };
    // A wake checks at once, after 2 s and after 10 s. With the setting on at 1 s the check at 2
    // applies the claim; on at 5 s, the one at 10. In the last row a second wake at 1 s moves the
    // next check to 3 s. A check left over from the first wake would have stopped A at 2 s, as the
    // setting is on from 1.5 s.
    for (const Case& c : {Case{"at +2", 0, 1, 2}, Case{"at +10", 0, 5, 10}, Case{"rewake", 1, 1.5, 3}}) {
        SCOPED_TRACE(c.name);
        World t;
        t.A.setStopOthers(false);
        // Created 20 s ahead, the claim is newer than A's start and far from expiring during the
        // 12 s below.
        t.serverWrite(t.remoteClaim("PHONE", -20));
        ASSERT_TRUE(t.A.playing());
        t.A.workspace.post(CloudPlaybackOwnershipCoordinator::didWakeNotification);
        t.vt.runUntilIdle();
        double at = 0;
        // Moves the clock to s seconds after the first wake; the argument is a point in time, not
        // a distance.
        auto until = [&](double s) {
            t.vt.advance(std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s - at)));
            at = s;
        };
        bool settingOn = false, rewoke = false;
        // Ends when A stops or after 12 s. A claim that is never applied leaves 12, which no row
        // expects.
        while (at < 12 && t.A.playing()) {
            if (!settingOn && at >= c.settingOnAt) {
                t.A.setStopOthers(true);
                settingOn = true;
            }
            if (c.wakeAt2 > 0 && !rewoke && at >= c.wakeAt2) {
                t.A.workspace.post(CloudPlaybackOwnershipCoordinator::didWakeNotification);
                t.vt.runUntilIdle();
                rewoke = true;
            }
            // Quarter seconds are exact in binary, so the sums can be compared with 1.5, 2, 3 and
            // 10 without rounding.
            until(at + 0.25);
        }
        EXPECT_DOUBLE_EQ(at, c.stopsAt);
    }
}

TEST_F(OwnershipTest, APendingClaimThatFindsTheSettingOffIsForgotten) {
    B.startPlaying(station2);
    // Turned off while the claim still waits for its 800 ms. The setting is read again when the
    // delay ends, so nothing goes out.
    B.setStopOthers(false);
    vt.advance(1s);  // the task finds the setting off
    EXPECT_FALSE(B.ownership->hasPendingClaim());
    B.setStopOthers(true);
    B.startPlaying(station2);  // the same station publishes again
    // Enough for the plain delay but not for the 2.5 s of a repeat. The dropped claim must count
    // neither as pending nor as published.
    vt.advance(1s);
    EXPECT_EQ(storedClaim()->stationID, station2.uuidString());
    EXPECT_FALSE(A.playing());
}

TEST_F(OwnershipTest, TheDeviceIdentifierIsKeptAndAnEmptyOneReplaced) {
    const std::string id = playbackDeviceID(A.settings);
    EXPECT_TRUE(Uuid::parse(id));
    EXPECT_EQ(playbackDeviceID(A.settings), id);
    // An empty text counts as no identifier, so the next call makes a new one and does not hand
    // out the empty one.
    A.settings.set(settingsKey::playbackOwnershipDeviceID, foundation::Value(std::string()));
    const std::string made = playbackDeviceID(A.settings);
    EXPECT_NE(made, id);
    EXPECT_TRUE(Uuid::parse(made));
}

TEST_F(OwnershipTest, TheSettingFollowsFromAnotherDeviceThroughTheBridge) {
    // Both are off so that the change on B is what turns A's setting on.
    A.setStopOthers(false);
    B.setStopOthers(false);
    for (Device* d : {&A, &B, &C}) d->bridge->start();
    vt.runUntilIdle();
    B.setStopOthers(true);
    vt.runUntilIdle();
    EXPECT_TRUE(A.settings.boolValue(settingsKey::stopOtherDevicesOnPlay));
    B.startPlaying(station2);
    // The synced setting has to work like a local one: A now obeys B's plain claim after the usual
    // delay.
    vt.advance(800ms);
    EXPECT_FALSE(A.playing());
}

}  // namespace
}  // namespace tavelo::test
