// The now-playing activity between devices on one in-memory cloud, in virtual time.

#include "tests/Tavelo/integration/DeviceRig.h"

#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/integration/PlaybackDeviceID.h"
#include "Tavelo/model/Notifications.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavelo::test {
namespace {

using namespace std::chrono_literals;

// SetUp leaves A playing and its record in the cloud, so each test begins with something for B to
// continue.
class HandoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        station.name = "Jazz FM";
        station.streamURL = "http://127.0.0.1:8000/jazz";
        station.favicon = "https://example.org/jazz.png";
        // Only A knows the station. A test that wants B to find it by id must add it to B's
        // favorites; otherwise B has to play from the payload.
        A.favorites = {station};
        // The settings bridges are not started, so a setting changed on one device stays there.
        for (Device* d : {&A, &B}) d->ownership->start();
        A.execute(PlaybackCommand{PlaybackCommandSource::userInterface, PlaybackCommandAction::playStation(station),
                                  PlaybackCommandContext::preserve(), false,
                                  CurrentStationSelectionBehavior::restartPlayback, false});
        A.handoff->updateActivity(station, true, std::string("Artist"), std::string("Song"));
        // Virtual time moves on so that A's claim and record have reached B; tests can then call
        // continueActivity() on B straight away.
        vt.advance(10s);
    }

    // Reads the bus itself rather than a device's store, so a publication or removal shows before
    // time runs. A missing value, one that is not data and a record that cannot be decoded all
    // give an empty result.
    std::optional<HandoffRecord> stored() const {
        auto value = bus->value(HandoffRecord::activityType);
        if (!value || !value->asData()) return std::nullopt;
        const auto& d = *value->asData();
        return HandoffRecord::decode(std::string(d.begin(), d.end()));
    }
    // Writes a record without going through a coordinator, so a test can break the payload rules.
    // The age is in seconds before now: 601 dates the record 601 seconds back, a negative age
    // dates it ahead, and an empty one leaves the date out.
    void publishRaw(const nlohmann::json& payload, std::optional<double> age = 0.0) {
        nlohmann::json record = {{"activityType", HandoffRecord::activityType}, {"payload", payload},
                                 {"title", "x"}, {"device", "Other"}};
        if (age) record["madeCurrentAt"] = wallSecondsNow() - *age;
        const std::string bytes = record.dump();
        // The activity type is the one key for all devices, so this replaces A's record from
        // SetUp.
        bus->serverSet(HandoffRecord::activityType, foundation::Value(foundation::Data(bytes.begin(), bytes.end())));
        vt.runUntilIdle();
    }

    rt::VirtualTime vt;
    log::MemorySink logs;
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    // Declared after the clock, sink and bus, so the devices are built on top of them and
    // destroyed before them.
    Device A{bus, "A"}, B{bus, "B"};
    Station station;
};

TEST_F(HandoffTest, TheRecordCarriesThePayloadAndEachPublicationReplacesItWhole) {
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->payload.stationID, station.id.uuidString());
    EXPECT_EQ(record->payload.sourceDeviceID, A.ownership->deviceID());
    EXPECT_EQ(record->payload.nowPlayingArtist, "Artist");
    EXPECT_EQ(record->title, "Jazz FM");
    EXPECT_EQ(record->device, "A");

    // Cleared so that the count at the end covers just the calls from here on.
    logs.clear();
    A.handoff->updateActivity(station, true, std::string("Artist"), std::string("Song"));
    EXPECT_TRUE(logs.messages("Handoff").empty());  // the same payload again
    A.handoff->updateActivity(station, true, std::nullopt, std::string("Song 2"));
    // The earlier "Artist" must not survive: a field left empty in the new publication is gone
    // from the record, not merged from the old one.
    EXPECT_FALSE(stored()->payload.nowPlayingArtist);

    // Not playing and having no station both mean there is nothing to offer. The first call
    // withdraws the record; the second finds nothing left to withdraw and adds no log line.
    A.handoff->updateActivity(station, false, std::nullopt, std::nullopt);
    A.handoff->updateActivity(std::nullopt, true, std::nullopt, std::nullopt);
    EXPECT_FALSE(stored());
    EXPECT_EQ(logs.messages("Handoff").size(), 2u);  // the song change and the withdrawal
}

// Each publication in turn, and whether it logs the activity made current:
// every change of what it offers does (a song, its artist, a station), the
// same offer again does not.
TEST_F(HandoffTest, TheActivityMadeCurrentIsLoggedAtEveryChangeOfWhatItOffers) {
    Station other;
    other.name = "Rock FM";
    other.streamURL = "http://127.0.0.1:8000/rock";
    struct Step {
        const char* what;
        const Station* station;
        std::optional<std::string> artist;
        std::optional<std::string> title;
        bool logs;
    };
    // Each row is compared with the publication before it, so the order matters. The first one
    // counts as a change because SetUp published "Song".
    const Step steps[] = {
        {"a song change", &station, "Artist", "Song 2", true},
        {"the same song again", &station, "Artist", "Song 2", false},
        {"another song", &station, "Artist", "Song 3", true},
        {"another artist", &station, "Band", "Song 3", true},
        {"the song unknown", &station, "Band", std::nullopt, true},
        {"another station", &other, "Band", "Song 4", true},
        {"the same again", &other, "Band", "Song 4", false},
        {"back to the first station", &station, "Band", "Song 4", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared for each step, as a line left by an earlier step for the same station would
        // satisfy the check.
        logs.clear();
        A.handoff->updateActivity(*step.station, true, step.artist, step.title);
        EXPECT_EQ(stored()->payload.nowPlayingTitle, step.title);
        EXPECT_EQ(logs.contains("Made handoff activity current station=" + step.station->name), step.logs);
    }
    // After a withdrawal the same station is offered anew.
    A.handoff->withdrawActivity();
    // The artist and title differ from the last step as well, but the log is cleared after the
    // withdrawal so that the line found belongs to the new offer.
    logs.clear();
    A.handoff->updateActivity(station, true, std::nullopt, std::string("Song 5"));
    EXPECT_TRUE(logs.contains("Made handoff activity current station=Jazz FM"));
}

TEST_F(HandoffTest, AWithdrawalLeavesAnotherDevicesRecord) {
    // This overwrites A's record, since the cloud holds one record for all devices.
    B.handoff->updateActivity(station, true, std::nullopt, std::nullopt);
    vt.runUntilIdle();
    // A must compare the source device in the stored record with its own id before removing it;
    // without that check B's offer would vanish.
    A.handoff->withdrawActivity();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->payload.sourceDeviceID, B.ownership->deviceID());
}

TEST_F(HandoffTest, ContinuingAFavoritePlaysItHereAndStopsTheSourceWhateverItsSetting) {
    // With the station among B's favorites the lookup by id succeeds, so one command is enough and
    // no station is built from the payload.
    B.favorites = {station};
    ASSERT_TRUE(A.playing());
    EXPECT_TRUE(B.handoff->continueActivity());
    // B's claim reaches A when time runs, and A then stops. The test never calls setStopOthers(),
    // so the stop does not depend on the test turning that setting on.
    vt.runUntilIdle();
    ASSERT_EQ(B.commands.size(), 1u);
    EXPECT_EQ(*B.commands[0].action.stationID(), station.id.uuidString());
    EXPECT_EQ(B.commands[0].source, PlaybackCommandSource::handoff);
    EXPECT_TRUE(B.commands[0].force);
    EXPECT_TRUE(B.playing());
    EXPECT_FALSE(A.playing());
    EXPECT_TRUE(logs.contains("Continuing handoff station=Jazz FM from=" + A.ownership->deviceID()));
    EXPECT_FALSE(A.handoff->continueActivity());  // A's own record
}

TEST_F(HandoffTest, AStationUnknownHerePlaysFromThePayloadAndARepeatWithinThreeSecondsIsIgnored) {
    EXPECT_TRUE(B.handoff->continueActivity());
    // The first command looks the station up by id and fails with stationNotFound; the second
    // carries a station built from the payload.
    ASSERT_EQ(B.commands.size(), 2u);
    const Station* transient = B.commands[1].action.station();
    ASSERT_TRUE(transient);
    EXPECT_EQ(transient->id, station.id);
    EXPECT_EQ(transient->streamURL, station.streamURL);
    EXPECT_EQ(transient->favicon, station.favicon);
    EXPECT_FALSE(transient->catalogStreams);
    EXPECT_TRUE(logs.contains("Handoff station unknown locally - playing from payload: Jazz FM"));

    // The window is three seconds from the accepted continuation, with the end outside it: at 2.9
    // s a repeat is ignored, at 3.0 s it is taken. The ignored repeat does not restart the window,
    // or the call 100 ms later would be ignored too.
    vt.advance(2900ms);
    // An ignored repeat still returns true; the unchanged command count shows that nothing was
    // executed.
    EXPECT_TRUE(B.handoff->continueActivity());
    EXPECT_EQ(B.commands.size(), 2u);
    EXPECT_TRUE(logs.contains("Ignoring duplicate handoff continuation for Jazz FM"));
    vt.advance(100ms);
    EXPECT_TRUE(B.handoff->continueActivity());
    // The new continuation adds the same pair again, a failed lookup and a play.
    EXPECT_EQ(B.commands.size(), 4u);
}

TEST_F(HandoffTest, PayloadsAreReadByTheirRules) {
    const nlohmann::json base = {{"stationID", "not-a-uuid"}, {"stationName", "X"},
                                 {"streamURL", "http://127.0.0.1/x"}, {"sourceDeviceID", "OTHER"}};
    struct Case {
        const char* name;
        nlohmann::json patch;
        bool continued;
    };
    // A null in a patch removes the key from the payload; other values replace or add it. The text
    // "7" would be too new if it were read as a number, as 2 already is, so its acceptance shows
    // that a mistyped version is treated as 1.
    const std::vector<Case> cases = {
        {"version 2 refused", {{"schemaVersion", 2}}, false},
        {"version as text counts as 1", {{"schemaVersion", "7"}}, true},
        {"version 0 accepted", {{"schemaVersion", 0}}, true},
        {"stationName missing", {{"stationName", nullptr}}, false},
        {"streamURL mistyped", {{"streamURL", 5}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json payload = base;
        for (auto& [k, v] : c.patch.items()) {
            if (v.is_null()) payload.erase(k);
            else payload[k] = v;
        }
        payload["sourceDeviceID"] = std::string("OTHER-") + c.name;  // no duplicate window between cases
        publishRaw(payload);
        EXPECT_EQ(B.handoff->continueActivity(), c.continued);
    }
    // A stationID that is no UUID gets a fresh identifier.
    EXPECT_TRUE(B.commands.back().action.station());
}

TEST_F(HandoffTest, HostileTextsAreCutAndUnsafeLinksNotFollowed) {
    // 50 characters over the limit of 200 that the log line below shows.
    const std::string longName(250, 'n');
    publishRaw({{"stationID", station.id.uuidString()},
                {"stationName", longName},
                {"streamURL", "file:///etc/passwd"},
                {"favicon", "javascript:alert(1)"},
                {"sourceDeviceID", "OTHER"}});
    // True means the record was taken up, not that something plays: here the lookup fails and the
    // stream is then refused for its scheme.
    EXPECT_TRUE(B.handoff->continueActivity());
    ASSERT_EQ(B.commands.size(), 1u);  // the favorite lookup only: no transient play
    EXPECT_TRUE(logs.contains("Continuing handoff station=" + std::string(200, 'n') + " from=OTHER"));
    EXPECT_TRUE(logs.contains("Handoff stream is not an http(s) URL; not playing it"));

    // An ftp favicon is dropped while the rest of the payload is kept. The record has no date, yet
    // its payload decodes; age is judged when the activity is continued.
    auto payload = B.handoff->decodePayload(*HandoffRecord::decode(
        R"({"activityType":"app.tavelo.Tavelo.nowPlaying","payload":{"stationID":"x","stationName":"é","streamURL":"http://h/","sourceDeviceID":"O","favicon":"ftp://h/x.png"}})"));
    ASSERT_TRUE(payload);
    EXPECT_FALSE(payload->favicon);
}

TEST_F(HandoffTest, ARecordIsContinuedOnlyWithinItsLifetime) {
    const nlohmann::json payload = {{"stationID", station.id.uuidString()}, {"stationName", "Jazz FM"},
                                    {"streamURL", station.streamURL}};
    struct Case {
        const char* name;
        std::optional<double> age;
        bool continued;
    };
    // The limit lies between 599 and 601 seconds and holds in both directions, so a record dated
    // 601 seconds ahead is refused like one that old. A record with no date cannot prove its age
    // and is refused.
    const std::vector<Case> cases = {
        {"just made", 0.0, true},
        {"near the end of its lifetime", 599.0, true},
        {"left by a device that quit while playing", 601.0, false},
        {"hours old", 5 * 3600.0, false},
        {"dated ahead by a wrong clock", -601.0, false},
        {"without a date", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json p = payload;
        // A source of its own for each row keeps the duplicate window out of the result, since the
        // rows follow each other in almost no virtual time.
        p["sourceDeviceID"] = std::string("OTHER-") + c.name;
        publishRaw(p, c.age);
        // Taken after publishing and just before continuing, so a difference can be put down to
        // continueActivity().
        const auto claims = bus->value(CloudPlaybackOwnershipCoordinator::claimKey);
        EXPECT_EQ(B.handoff->continueActivity(), c.continued);
        if (!c.continued) EXPECT_EQ(bus->value(CloudPlaybackOwnershipCoordinator::claimKey), claims);  // no claim sent to it
    }
    // Five hours are 18000 seconds, the age the log line gives.
    EXPECT_TRUE(logs.contains("Ignoring stale handoff activity from=OTHER-hours old age=18000s"));
}

TEST_F(HandoffTest, APlayingDeviceKeepsItsRecordCurrentAndOneThatStoppedWithoutWithdrawingGoesStale) {
    // Two hours are twelve lifetimes of 600 seconds, so the record can still be current only
    // because A dates it anew while it plays.
    vt.advance(std::chrono::hours(2));
    ASSERT_TRUE(stored());
    EXPECT_LE(wallSecondsNow() - stored()->madeCurrentAt, HandoffCoordinator::refreshSeconds);
    EXPECT_TRUE(B.handoff->continueActivity());

    // A crash leaves the record behind; it goes stale in the lifetime.
    A.handoff.reset();
    // Destroying the coordinator ends the refreshing but does not withdraw the record, which is
    // therefore still stored.
    vt.advance(std::chrono::seconds(599));
    EXPECT_TRUE(stored());
    // 599 and 302 make 901 seconds since the last possible refresh, well past the lifetime. B's
    // earlier continuation is also far outside the three-second window, so it cannot be answered
    // as a duplicate.
    vt.advance(std::chrono::seconds(302));
    EXPECT_FALSE(B.handoff->continueActivity());
}

TEST_F(HandoffTest, QuittingWithdrawsTheRecord) {
    ASSERT_TRUE(stored());
    A.application.post(notification::applicationWillTerminate);
    // Checked before time runs: the removal has to be made while the notification is being posted,
    // as a quitting program gets no later turn.
    EXPECT_FALSE(stored());
    vt.runUntilIdle();  // the removal reaches B
    EXPECT_FALSE(B.handoff->continueActivity());
}

TEST_F(HandoffTest, AnotherDevicesRecordIsOfferedOncePerDeviceAndStation) {
    std::vector<std::string> offers;
    // The handler receives an empty record when the offer ends, noted here as "gone".
    B.handoff->setOfferHandler([&](const std::optional<HandoffRecord>& r) {
        offers.push_back(r ? r->payload.stationName + " on " + r->device : "gone");
    });
    A.handoff->setOfferHandler([&](const std::optional<HandoffRecord>&) { offers.push_back("offered to A"); });
    // Setting the handler reports a record that is already stored at once, without waiting for a
    // change. A's handler stays silent, as the record is A's own.
    EXPECT_EQ(offers, std::vector<std::string>{"Jazz FM on A"});  // the record already there

    // A new song and the refreshes rewrite the record, but device and station stay the same, so B
    // is not offered it again.
    A.handoff->updateActivity(station, true, std::string("Artist"), std::string("Song 2"));
    vt.advance(std::chrono::minutes(20));  // refreshed meanwhile
    EXPECT_EQ(offers.size(), 1u);

    Station other = station;
    // The copy needs a new id to count as another station.
    other.id = Uuid::random();
    other.name = "Rock";
    A.handoff->updateActivity(other, true, std::nullopt, std::nullopt);
    // Time runs between publication and withdrawal so that B sees the new station before it goes.
    vt.runUntilIdle();
    A.handoff->updateActivity(other, false, std::nullopt, std::nullopt);
    vt.runUntilIdle();
    EXPECT_EQ(offers, (std::vector<std::string>{"Jazz FM on A", "Rock on A", "gone"}));

    // A record that arrives stale is not offered.
    publishRaw({{"stationID", "x"}, {"stationName", "Old"}, {"streamURL", "http://h/"}, {"sourceDeviceID", "OTHER"}},
               3600.0);
    // The count stays at three: an hour-old record brings neither an offer nor another "gone".
    EXPECT_EQ(offers.size(), 3u);
}

}  // namespace
}  // namespace tavelo::test
