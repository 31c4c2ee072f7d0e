/*
 * Checks how a favorites list stays in step between local settings, the cloud and its listeners.
 * The fixture builds each model on the same in-memory settings, catalog and cloud bus, so making
 * another model plays a restart, and another cloud store on the bus plays a second device. Time is
 * virtual: runUntilIdle runs what is ready without letting a sleep end, and advance moves the
 * clock, which lets a test slip an edit in between a request and its answer.
 */
#include "Tavelo/favorites/FavoritesViewModel.h"

#include "FavoritesFakes.h"
#include "Tavelo/model/Notifications.h"

#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using foundation::CloudChangeReason;
using foundation::CloudKeyValueStore;

// The id is left as Station sets it. A test that needs the same station under a new name copies
// the id across.
Station makeStation(std::string name, std::string url) {
    Station s;
    s.name = std::move(name);
    s.streamURL = std::move(url);
    return s;
}

foundation::Data dataOf(const std::string& text) { return foundation::Data(text.begin(), text.end()); }

// Missing data reads as empty text, so two absent copies compare equal.
std::string textOf(const std::optional<foundation::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string();
}

class Favorites : public ::testing::Test {
protected:
    // Builds a model on the fixture's stores. `probe` is copied here and has to be set before the
    // call, while the catalog flag is read each time the model asks and can be flipped later.
    std::shared_ptr<FavoritesViewModel> make(CloudKeyValueStore& cloudStore) {
        FavoritesViewModel::Dependencies d;
        d.store = &local;
        d.cloud = &cloudStore;
        d.center = &center;
        d.catalogSearch = catalog;
        d.reindex = [this](const std::vector<Station>& list) {
            // Goes into the same list as the tests' own callbacks, so one comparison checks the
            // order of them all.
            events.push_back("reindex");
            indexed = list;
        };
        d.catalogDatabaseExists = [this] { return catalogFileExists; };
        d.probe = probe;
        return FavoritesViewModel::create(std::move(d));
    }
    std::shared_ptr<FavoritesViewModel> make() { return make(cloud); }

    // Comes first among the members, so the virtual clock is in place before anything that may
    // schedule work and goes away after it.
    rt::VirtualTime vt;
    rt::NotificationCenter center;
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    CloudKeyValueStore cloud{bus};
    test::MemoryKeyValueStore local;
    std::shared_ptr<test::FakeCatalogSearch> catalog = std::make_shared<test::FakeCatalogSearch>();
    bool catalogFileExists = true;
    ManualStationStreamBuilder::Probe probe;
    std::vector<std::string> events;
    std::vector<Station> indexed;
};

TEST_F(Favorites, SaveWritesLocalThenCloudThenRunsCallbacksInOrder) {
    auto model = make();
    int posts = 0;
    auto token = center.addObserver(notification::favoritesUpdated, [&](const rt::Notification&) { ++posts; });
    // Only local writes are logged here. The cloud write has no entry in the list; its place in
    // the order is shown by the "changed" callback, which finds both copies equal.
    local.onSet = [&](const std::string& key) { events.push_back("local:" + key); };
    model->setOnFavoritesChanged([&](const std::vector<Station>& list) {
        // Both copies are written before anyone hears of the change.
        EXPECT_EQ(textOf(cloud.data(FavoritesViewModel::kStorageKey)), textOf(local.data(FavoritesViewModel::kStorageKey)));
        EXPECT_EQ(list.size(), 1u);
        events.push_back("changed");
    });
    model->setOnFavoritesListSynced([&] { events.push_back("synced"); });
    // Drops whatever creating the model has logged, leaving just the events of the add.
    events.clear();

    const Station station = makeStation("One", "http://one");
    model->addFavorite(station);
    EXPECT_EQ(events, (std::vector<std::string>{"local:favorites_v1", "changed", "reindex", "synced"}));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(Station::decodeList(textOf(cloud.data("favorites_v1"))), std::vector<Station>{station});

    // Nothing to change: nothing posted or saved.
    events.clear();
    model->addFavorite(station);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(posts, 1);
}

TEST_F(Favorites, LoadPrefersCloudAndNeverStoresAnUnreadableList) {
    const Station a = makeStation("A", "http://a");
    const Station b = makeStation("B", "http://b");
    cloud.set("favorites_v1", dataOf(Station::encodeList({a})));
    // Written straight into the map, as a list left by an earlier run.
    local.values["favorites_v1"] = dataOf(Station::encodeList({b}));
    EXPECT_EQ(make()->list(), std::vector<Station>{a});
    // Loading from the cloud also overwrites the older local list, so both copies hold A
    // afterwards.
    EXPECT_EQ(textOf(local.data("favorites_v1")), Station::encodeList({a}));

    // Undecodable cloud bytes: the local list, and the cloud bytes are kept aside.
    cloud.set("favorites_v1", dataOf("{not json"));
    local.values["favorites_v1"] = dataOf(Station::encodeList({b}));
    EXPECT_EQ(make()->list(), std::vector<Station>{b});
    EXPECT_EQ(textOf(local.data("favorites_v1.unreadable")), "{not json");

    // One unreadable station makes the cloud list unreadable: the local list
    // stays, unchanged, and every reader of it agrees with the panel.
    const std::string mixed = "[" + a.toJson().dump() + R"(,{"streamURL":"http://nameless"})" + "]";
    cloud.set("favorites_v1", dataOf(mixed));
    local.values["favorites_v1"] = dataOf(Station::encodeList({b}));
    auto model = make();
    EXPECT_EQ(model->list(), std::vector<Station>{b});
    EXPECT_EQ(textOf(local.data("favorites_v1")), Station::encodeList({b}));
    // Reads the stored list without a model, the way other code would.
    EXPECT_EQ(Station::readList(local, "favorites_v1"), model->list());
    EXPECT_EQ(textOf(local.data("favorites_v1.unreadable")), mixed);

    // The same list arriving as a cloud change changes nothing either.
    model->handleCloudChange(rt::Notification{CloudKeyValueStore::didChangeExternallyNotification, {}});
    EXPECT_EQ(model->list(), std::vector<Station>{b});
    EXPECT_EQ(textOf(local.data("favorites_v1")), Station::encodeList({b}));
}

TEST_F(Favorites, CloudChangeReasons) {
    const Station a = makeStation("A", "http://a");
    const Station b = makeStation("B", "http://b");
    auto model = make();
    model->addFavorite(a);
    // The model is not told of this write and still holds A. From here on, any step that reads the
    // cloud would show up as B.
    cloud.set("favorites_v1", dataOf(Station::encodeList({b})));  // as another device would leave it

    // Builds a change notice. Either part can be left out, to check how the model treats a notice
    // without it.
    auto change = [](std::optional<std::any> reason, std::optional<std::vector<std::string>> keys) {
        rt::Notification n{CloudKeyValueStore::didChangeExternallyNotification, {}};
        if (reason) n.userInfo[CloudKeyValueStore::changeReasonKey] = *reason;
        if (keys) n.userInfo[CloudKeyValueStore::changedKeysKey] = *keys;
        return n;
    };
    const std::vector<std::string> ours{"favorites_v1"};
    const std::vector<std::string> others{"other"};

    model->handleCloudChange(change(std::int64_t{0}, others));  // not our key
    EXPECT_EQ(model->list(), std::vector<Station>{a});

    model->handleCloudChange(change(std::int64_t{2}, ours));  // quota: error state, nothing read
    EXPECT_TRUE(model->iCloudErrorState());
    EXPECT_EQ(model->list(), std::vector<Station>{a});
    model->handleCloudChange(change(std::int64_t{7}, ours));  // unknown reason while in error state
    EXPECT_EQ(model->list(), std::vector<Station>{a});

    // While in the error state saves stay local.
    model->replaceFavorite(a);
    EXPECT_EQ(textOf(cloud.data("favorites_v1")), Station::encodeList({b}));

    int changedCalls = 0;
    model->setOnFavoritesChanged([&](const std::vector<Station>&) { ++changedCalls; });
    // No key list is given, and the change is still taken as touching the favorites.
    model->handleCloudChange(change(std::int64_t{0}, std::nullopt));  // server change clears it and takes over
    EXPECT_FALSE(model->iCloudErrorState());
    EXPECT_EQ(model->list(), std::vector<Station>{b});
    EXPECT_EQ(textOf(local.data("favorites_v1")), Station::encodeList({b}));
    EXPECT_EQ(changedCalls, 1);
    EXPECT_EQ(indexed, std::vector<Station>{b});

    // The reason comes as text instead of a number. The cloud list equals the one in hand, so the
    // callback count stays at 1.
    model->handleCloudChange(change(std::string("0"), ours));  // same list again: nothing happens
    EXPECT_EQ(changedCalls, 1);

    model->handleCloudChange(change(std::int64_t{3}, ours));  // account change
    EXPECT_TRUE(model->iCloudErrorState());
}

// A list too large for the cloud stays the truth at every later start; a newer
// list another device writes afterwards still wins.
TEST_F(Favorites, AListTheCloudRefusesOutlivesRestartsOverTheOlderCloudCopy) {
    const Station one = makeStation("One", "http://one");
    cloud.set("favorites_v1", dataOf(Station::encodeList({one})));
    local.values["favorites_v1"] = dataOf(Station::encodeList({one}));
    std::vector<Station> restored;
    // Twelve addresses of just over 102400 bytes each make about 1.2 million bytes, more than one
    // mebibyte (1048576), which the cloud store turns down.
    for (int i = 0; i < 12; ++i) restored.push_back(makeStation("Restored " + std::to_string(i), "http://r/" + std::string(100 * 1024, 'x')));
    {
        auto model = make();
        model->setFavorites(restored);
        model->saveFavorites();
        // The refusal reaches the model through queued work, so the error state is only certain
        // once the queue is empty.
        vt.runUntilIdle();
        EXPECT_TRUE(model->iCloudErrorState());
        // The cloud is left with the old single station. A start that simply preferred the cloud
        // would lose the restored list.
        EXPECT_EQ(Station::decodeList(textOf(cloud.data("favorites_v1"))), std::vector<Station>{one});
    }
    std::vector<Station> expected = restored;
    // Two starts, because the first one saves again: the second shows that the local list still
    // wins after a refused save made by a restarted model.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto model = make();
        vt.runUntilIdle();
        EXPECT_EQ(model->list(), expected);
        EXPECT_EQ(Station::decodeList(textOf(local.data("favorites_v1"))), expected);
        model->moveFavorite(0, 1);  // saves, refused again
        vt.runUntilIdle();
        // The move swapped the first two stations, so the next start has to find the new order.
        expected = model->list();
    }

    // Another device writes a list the cloud can hold: that one is newer.
    const Station other = makeStation("Other", "http://other");
    // A second store on the same bus acts as the other device. Its small list is accepted, which
    // makes the cloud copy the newer one.
    CloudKeyValueStore otherDevice{bus};
    ASSERT_TRUE(otherDevice.set("favorites_v1", dataOf(Station::encodeList({other}))));
    vt.runUntilIdle();
    EXPECT_EQ(make()->list(), std::vector<Station>{other});
    EXPECT_EQ(Station::decodeList(textOf(local.data("favorites_v1"))), std::vector<Station>{other});
    // The mark that let the local list win over the cloud is gone once the newer cloud list has
    // been taken.
    EXPECT_FALSE(local.string("favorites_v1.staleCloudCopy"));

    // A list that fits again goes to the cloud and ends the mark.
    auto model = make();
    model->setFavorites(restored);
    model->saveFavorites();
    vt.runUntilIdle();
    EXPECT_TRUE(local.string("favorites_v1.staleCloudCopy"));
    // The new model is created before the assignment releases the old one, so both exist for a
    // moment on the same stores.
    model = make();
    model->setFavorites({one});
    model->saveFavorites();
    // Checked without running the queue: an accepted save clears the mark before it returns.
    EXPECT_FALSE(local.string("favorites_v1.staleCloudCopy"));
    EXPECT_EQ(make()->list(), std::vector<Station>{one});
}

TEST_F(Favorites, ChangeFromSecondDeviceArrives) {
    auto first = make();
    test::MemoryKeyValueStore otherLocal;
    CloudKeyValueStore otherCloud{bus};
    // Only the stores and the centre are set; this exchange needs no catalog, probe or index.
    FavoritesViewModel::Dependencies d;
    d.store = &otherLocal;
    d.cloud = &otherCloud;
    d.center = &center;
    auto second = FavoritesViewModel::create(std::move(d));
    // Lets both models finish starting, so the add below is the only change in flight.
    vt.runUntilIdle();

    const Station station = makeStation("Shared", "http://shared");
    second->addFavorite(station);
    // Carries the write over the bus to the first model, which was never called directly. It must
    // both show the station and store it in its own local settings.
    vt.runUntilIdle();
    EXPECT_EQ(first->list(), std::vector<Station>{station});
    EXPECT_EQ(Station::decodeList(textOf(local.data("favorites_v1"))), std::vector<Station>{station});
}

TEST_F(Favorites, ListOperations) {
    auto model = make();
    const Station a = makeStation("A", "http://a");
    const Station b = makeStation("B", "http://b");
    const Station c = makeStation("C", "http://c");
    // A is listed twice on purpose. The callback is attached afterwards, so the count starts at
    // zero with the list in place.
    model->setFavorites({a, b, a, c});
    int saves = 0;
    model->setOnFavoritesChanged([&](const std::vector<Station>&) { ++saves; });

    model->toggleFavorite(a);  // removes both entries in one save
    EXPECT_EQ(model->list(), (std::vector<Station>{b, c}));
    EXPECT_EQ(saves, 1);

    // Moving the first entry up, or the last one down, would leave the list: nothing changes and
    // nothing is saved.
    model->moveFavorite(0, -1);
    model->moveFavorite(1, 1);
    EXPECT_EQ(saves, 1);
    // Entry 1 moves up by one, turning B, C into C, B.
    model->moveFavorite(1, -1);
    EXPECT_EQ(model->list(), (std::vector<Station>{c, b}));

    // An empty selection leaves the list alone but still counts as a save, the third after the
    // toggle and the move.
    model->removeFavorites({});
    EXPECT_EQ(saves, 3);
    // Index 0 is C. Index 7 is past the end and is ignored.
    model->removeFavorites({0, 7});
    EXPECT_EQ(model->list(), std::vector<Station>{b});

    model->replaceFavorite(a);  // not a favorite
    EXPECT_EQ(saves, 4);

    Station single = makeStation("S", "http://s");
    FavoriteStationStream only;
    only.streamURL = "http://s";
    single.catalogStreams = std::vector{only};
    model->addFavorite(single);
    // Choosing the only stream a station has changes nothing, so the count stays at 5, the last
    // save being the add.
    model->selectStream(only, single.id);
    EXPECT_EQ(saves, 5);
}

// Answers after one virtual second. m1 reports a codec without a bitrate, m3 a bitrate without a
// codec, and m2 fails, so each result field can be checked present and absent.
rt::Async<ManualStreamProbeResult> fakeProbe(std::string url) {
    co_await rt::sleep(1s);
    ManualStreamProbeResult r;
    r.streamURL = url;
    r.playable = url != "http://m2";
    if (url == "http://m1") r.codec = "MP3";
    if (url == "http://m3") r.bitrate = 128;
    r.responseMS = 5;
    co_return r;
}

TEST_F(Favorites, ManualProbeResultsBecomeTheStreams) {
    // Has to come before make(), which copies it into the model.
    probe = fakeProbe;
    auto model = make();
    Station manual = makeStation("Mine", "http://m2");
    model->addFavorite(manual);

    model->probeManualStreams(manual.id, {"   "}, std::nullopt);  // nothing to probe
    Station edited = manual;
    edited.catalogStreams = std::nullopt;
    // Four entries stand for three streams: the space before m1 is trimmed and its repeat is
    // dropped. The last argument names m2 as the selected one.
    model->probeManualStreams(manual.id, {" http://m1", "http://m2", "http://m3", "http://m1"}, std::string("http://m2"));
    // Starts the probe but leaves it waiting in its one-second sleep.
    vt.runUntilIdle();
    // The favorite is edited while the probe runs: its results no longer fit.
    Station streams3 = manual;
    FavoriteStationStream s1, s2, s3;
    s1.streamURL = "http://m1";
    s2.streamURL = "http://m2";
    s2.streamRank = 1;
    s2.isSelected = true;
    s3.streamURL = "http://m3";
    s3.streamRank = 2;
    streams3.catalogStreams = std::vector{s1, s2, s3};
    // These streams have the same three addresses in the same order as the running probe, and the
    // checks below find its results stored on them.
    model->replaceFavorite(streams3);
    vt.advance(1s);

    const auto& stored = *model->list().front().catalogStreams;
    ASSERT_EQ(stored.size(), 3u);
    // The favorite's selection survives, also for a manual stream that failed its probe.
    EXPECT_EQ(stored[0].streamRank, 0);
    EXPECT_TRUE(stored[0].isPrimary);
    EXPECT_FALSE(stored[1].isPrimary);
    EXPECT_EQ(stored[1].source, "manual");
    EXPECT_FALSE(stored[0].isSelected);
    EXPECT_TRUE(stored[1].isSelected);
    // m2 failed its probe and is marked so, yet stays selected.
    EXPECT_EQ(stored[1].playable, false);
    // A confidence of 0.7 goes with a value the probe reported. m1 gave no bitrate, so its bitrate
    // confidence stays empty.
    EXPECT_EQ(stored[0].codecConfidence, 0.7);
    EXPECT_EQ(stored[0].bitrateConfidence, std::nullopt);
    EXPECT_EQ(stored[2].bitrateConfidence, 0.7);
    EXPECT_TRUE(stored[2].checkedAt.has_value());
    EXPECT_EQ(stored[2].checkedAt->size(), 20u);

    // Edited again before the probe finishes: dropped.
    model->probeManualStreams(manual.id, {"http://m1", "http://m2", "http://m3"}, std::nullopt);
    vt.runUntilIdle();
    // This version of the favorite has no stream list, so the pending results have nothing to
    // belong to. After the second has passed it must be unchanged in every field.
    model->replaceFavorite(edited);
    vt.advance(1s);
    EXPECT_EQ(model->list().front(), edited);
}

TEST_F(Favorites, CatalogRefreshKeepsEditsMadeMeanwhile) {
    auto model = make();
    Station a = makeStation("A", "http://a");
    a.fromCatalog = true;
    Station b = makeStation("B", "http://b");
    b.fromCatalog = true;
    model->setFavorites({a, b});
    Station renamedA = makeStation("A new", "http://a2");
    // Lookups go by id, so the renamed version must carry the id of the station it replaces.
    renamedA.id = a.id;
    Station renamedB = makeStation("B new", "http://b2");
    renamedB.id = b.id;
    catalog->stations = {{a.id.uuidString(), renamedA}, {b.id.uuidString(), renamedB}};
    // Holds back each answer for a second, which leaves room to edit B between the question and
    // the reply.
    catalog->delay = 1s;

    center.post(FavoritesViewModel::kCatalogDidUpdateNotification);
    vt.runUntilIdle();
    Station editedB = b;
    editedB.volumeOffset = 0.3;
    model->replaceFavorite(editedB);
    // Long enough for two one-second lookups, whether they run together or one after the other.
    vt.advance(2s);

    ASSERT_EQ(model->list().size(), 2u);
    EXPECT_EQ(model->list()[0].name, "A new");
    EXPECT_EQ(model->list()[0].streamURL, "http://a2");
    // The whole answer for B is dropped, not just its volume: name and address stay as they were
    // too. A, left alone meanwhile, takes the new data.
    EXPECT_EQ(model->list()[1], editedB);

    // No catalog file: no catalog call at all.
    catalogFileExists = false;
    const int queries = catalog->stationQueries;
    center.post(FavoritesViewModel::kCatalogDidUpdateNotification);
    vt.advance(2s);
    EXPECT_EQ(catalog->stationQueries, queries);
}

}  // namespace
}  // namespace tavelo
