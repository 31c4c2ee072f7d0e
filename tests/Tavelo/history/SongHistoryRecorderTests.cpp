/*
 * Follows a song from its report to the stored row and the update notification, on a virtual clock
 * with a real database and a local HTTP server for artwork. Songs enter through record, which
 * takes a lookup result past several gates, or through markSongIfNew followed by insertEntry,
 * which the report helper combines. Both ways share a memory of the last song per station, which
 * decides what counts as a repeat. A row waits until the station has played for three seconds and
 * is dropped if another station is current by then.
 */
#include "Tavelo/history/SongHistoryRecorder.h"

#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"

#include "Platform/image/Image.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackHttpServer;

std::string pngOf(int w, int h) {
    auto canvas = image::Image::transparentCanvas(w, h);
    for (int y = 0; y < h; y += 7) canvas->setPixel(0, y, 200, 10, 10, 255);
    auto bytes = *canvas->encode("png");
    return std::string(bytes.begin(), bytes.end());
}

// Sets no id: the tests rely on a new Station having one of its own, since the last-song memory is
// keyed by it.
Station stationNamed(const std::string& name) {
    Station s;
    s.name = name;
    s.streamURL = "http://127.0.0.1:9/" + name;
    return s;
}

class SongHistoryRecorderTest : public ::testing::Test {
protected:
    SongHistoryRecorderTest()
        : defaults_(fs::path(std::getenv("XDG_CONFIG_HOME")) / ("recorder-" + std::to_string(counter_++) + ".json")),
          settings_(defaults_) {
        defaults_.set("songHistoryEnabled", foundation::Value(true));
        dir_ = fs::path(std::getenv("HOME")) / ("recorder-store-" + std::to_string(counter_));
        fs::remove_all(dir_);
        SongHistoryContainer::Options options;
        // Keeps the locked-database test short: a blocked write gives up after about 50 ms.
        options.busyTimeoutMs = 50;
        container = makeSongHistoryContainer(dir_, options);
        cache = std::make_shared<ImageCache>(fs::path(std::getenv("XDG_CACHE_HOME")) / ("images-" + std::to_string(counter_)),
                                             client_);
        recorder = makeRecorder();
        token_ = center.addObserver(notification::songHistoryUpdated,
                                    [this](const rt::Notification& n) { updates.push_back(notificationEntryID(n)); });
        station = stationNamed("North");
        current = station.id;
        playStart = vt.clock().wallNow();
    }

    // Also called by the seeding test to get a second recorder on the same store. The store must
    // be set before loadLastSavedSongs, which fills the last-song memory from its rows.
    std::shared_ptr<SongHistoryRecorder> makeRecorder() {
        SongHistoryRecorder::Dependencies deps;
        deps.settings = &settings_;
        deps.defaults = &defaults_;
        deps.imageCache = cache;
        deps.historyGuard = [this](const std::string& artist, const std::string&, const std::string&) {
            return guardAccepts && artist != "Junk";
        };
        deps.center = &center;
        auto r = SongHistoryRecorder::create(std::move(deps));
        // The lambdas read the fixture's fields at call time, so assigning current or favorites
        // takes effect without telling the recorder. They capture this, so the recorder must not
        // call them after the fixture is gone.
        r->setProviders({[this] { return current; }, [this] { return playStart; }, [this] { return favorites; }});
        r->setModelContext(container);
        r->loadLastSavedSongs();
        return r;
    }

    // The default confidence of 0.9 lies above 0.85, the point from which the guard is no longer
    // asked, so guardAccepts matters only when a test passes a lower value.
    MusicLookupResult lookup(const std::string& artist, const std::string& title, std::optional<std::string> artwork,
                             double confidence = 0.9) {
        return {title, artist, std::move(artwork), "https://music/" + title, artist, title, confidence};
    }

    // Hands a song on as the player's own metadata does.
    void report(const Station& s, const std::string& artist, const std::string& title,
                std::optional<std::string> artwork = std::nullopt, bool recognised = false) {
        // The check also stores the song as the station's last one, so it must run just once per
        // report. A repeat ends here and never reaches insertEntry.
        if (!recorder->markSongIfNew(s.id, artist, title)) return;
        SongHistoryInsertion e;
        e.stationPlayStart = playStart;
        e.stationID = s.id;
        e.stationName = s.name;
        e.artist = artist;
        e.title = title;
        e.artworkURL = std::move(artwork);
        e.recognized = recognised;
        if (recognised) e.recognitionURL = "https://shazam/track/1";
        recorder->insertEntry(std::move(e));
    }

    std::vector<SongHistoryEntry> stored() { return container->mainContext().newest(100).value_or(std::vector<SongHistoryEntry>{}); }

    static inline int counter_ = 0;
    rt::VirtualTime vt;
    foundation::SettingsStore defaults_;
    UserDefaultsKeyValueStore settings_;
    fs::path dir_;
    std::shared_ptr<SongHistoryContainer> container;
    net::HttpClient client_;
    LoopbackHttpServer server;
    std::shared_ptr<ImageCache> cache;
    rt::NotificationCenter center;
    std::shared_ptr<SongHistoryRecorder> recorder;
    std::vector<std::optional<SongHistoryEntryID>> updates;
    rt::ObserverToken token_;
    Station station;
    std::optional<Uuid> current;
    rt::WallTime playStart{};
    std::set<Uuid> favorites;
    bool guardAccepts = true;
};

TEST_F(SongHistoryRecorderTest, TheRepeatRule) {
    struct Case {
        const char* first;
        const char* second;
        bool secondIsNew;
    };
    const std::string thirty = "A Song Title Of Thirty Letters";  // 30 characters
    const std::string three = "X Song Title Of Thirty LetteYY";    // 3 edits
    const std::string four = "X Song Title Of Thirty LettYYY";     // 4 edits
    // Harbour Lights and Harbor Light have 14 and 12 characters and are two deletions apart, which
    // passes as a repeat. Hello and Hello! differ by one insertion but are too short for
    // tolerance. At 30 characters three edits still pass, and a fourth makes the song new.
    const Case cases[] = {
        {"Hello", "Hello!", true},
        {"Harbour Lights", "Harbor Light", false},
        {"Hello", "Hello", false},
        {"Short Song", "Short Sonh", true},  // 10 characters: exact only
        {thirty.c_str(), three.c_str(), false},
        {thirty.c_str(), four.c_str(), true},
        {"Cafe\u0301 Society", "Café Society", false},  // canonically equal
    };
    for (const auto& c : cases) {
        const Uuid id = Uuid::random();
        EXPECT_TRUE(recorder->markSongIfNew(id, "Artist", c.first));
        EXPECT_EQ(recorder->markSongIfNew(id, "Artist", c.second), c.secondIsNew) << c.first << " / " << c.second;
    }
    const Uuid id = Uuid::random();
    EXPECT_TRUE(recorder->markSongIfNew(id, "Artist", "Song"));
    EXPECT_TRUE(recorder->markSongIfNew(id, "ARTIST", "Song"));             // artist case differs: new
    EXPECT_TRUE(recorder->markSongIfNew(Uuid::random(), "ARTIST", "Song"));  // another station: new
    // The first station still holds ARTIST from its own second report; the call for the other
    // station in between has not touched it.
    EXPECT_FALSE(recorder->markSongIfNew(id, "ARTIST", "Song"));
}

TEST_F(SongHistoryRecorderTest, ALookedUpSongPassesTheGatesInOrder) {
    struct Case {
        const char* name;
        MusicLookupResult result;
        bool enabled = true;
        bool excluded = false;
        bool guard = true;
        bool recorded;
    };
    // Each rejected case fails a single condition, so its name points to the gate. The pair 0.84
    // and 0.85 fixes the limit: at 0.85 a guard that would say no is not consulted.
    const std::vector<Case> cases{
        {"recorded", lookup("A", "Song 1", "https://art/1"), true, false, true, true},
        {"history off", lookup("A", "Song 2", "https://art/1"), false, false, true, false},
        {"station excluded", lookup("A", "Song 3", "https://art/1"), true, true, true, false},
        {"no artwork", lookup("A", "Song 4", std::nullopt), true, false, true, false},
        {"guard rejects below 0.85", lookup("A", "Song 5", "https://art/1", 0.84), true, false, false, false},
        {"guard not asked at 0.85", lookup("A", "Song 6", "https://art/1", 0.85), true, false, false, true},
        {"guard accepts at 0.84", lookup("A", "Song 7", "https://art/1", 0.84), true, false, true, true},
    };
    for (const auto& c : cases) {
        Station s = stationNamed(c.name);
        s.excludeFromHistory = c.excluded;
        defaults_.set("songHistoryEnabled", foundation::Value(c.enabled));
        guardAccepts = c.guard;
        recorder->record(c.result, s);
        // An accepted song is remembered before record returns, so the map shows the decision
        // without waiting for the delayed write.
        EXPECT_EQ(recorder->lastSavedSong().contains(s.id), c.recorded) << c.name;
    }
    auto noTitle = lookup("A", "Song", "https://art/1");
    // The last case left history on and the guard accepting, so the missing title alone causes the
    // rejection.
    noTitle.displayTitle.reset();
    recorder->record(noTitle, station);
    EXPECT_FALSE(recorder->lastSavedSong().contains(station.id));
}

TEST_F(SongHistoryRecorderTest, WritesThreeSecondsAfterTheStationStartedWithAThumbnail) {
    server.route("/art.png", LoopbackHttpServer::Reply::text(pngOf(1000, 500), "image/png"));
    vt.advance(1s);
    recorder->record(lookup("Artist", "Song", server.url("/art.png")), station);
    // 1 s plus 1999 ms is 2.999 s after the start, one millisecond short; the next advance reaches
    // 3 s exactly.
    vt.advance(1999ms);
    EXPECT_TRUE(stored().empty());
    vt.advance(1ms);
    // The artwork comes over a real local connection, so moving the virtual clock is not enough
    // and the queue is pumped until the update arrives.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return !updates.empty(); }));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    const auto& e = rows[0];
    EXPECT_EQ(updates, std::vector<std::optional<SongHistoryEntryID>>{e.id});
    EXPECT_EQ(e.timestamp, playStart + 3s);
    EXPECT_EQ(e.stationID, station.id);
    EXPECT_EQ(e.stationName, "North");
    EXPECT_EQ(e.appleMusicURL, "https://music/Song");
    EXPECT_FALSE(e.shazamed);
    EXPECT_FALSE(e.isHidden);
    EXPECT_TRUE(e.processed);
    ASSERT_TRUE(e.thumbnail);
    const auto info = image::Image::probe(*e.thumbnail);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, "jpeg");
    // 1000 by 500 shrinks to 60 by 30 with its proportions kept; one pixel less in height is
    // allowed for rounding.
    EXPECT_LE(info->width, 60);
    EXPECT_LE(info->height, 30);
    EXPECT_GE(info->height, 29);
}

TEST_F(SongHistoryRecorderTest, AStationSwitchDuringTheWaitDropsTheSongButKeepsItAsTheLast) {
    vt.advance(1s);
    report(station, "Artist", "Dropped Song");
    vt.advance(1s);
    const Station other = stationNamed("South");
    // This is two seconds in, before the write is due at three, so the waiting song finds another
    // station playing and is dropped.
    current = other.id;
    vt.advance(5s);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(updates.empty());
    // The same song on the station now playing is new there and written at once.
    report(other, "Artist", "Dropped Song");
    // Drains the write while the second station is still current; at 7 s the three-second wait is
    // long over.
    vt.runUntilIdle();
    // Back on the first station: the dropped song still counts as its last one.
    current = station.id;
    // Swallowed as a repeat: the drop cost the song its row, not its place in the memory. Only
    // Next Song gets through, which makes two rows in all.
    report(station, "Artist", "Dropped Song");
    report(station, "Artist", "Next Song");
    vt.runUntilIdle();
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "Next Song");
    EXPECT_EQ(rows[0].stationName, "North");
    EXPECT_EQ(rows[1].title, "Dropped Song");
    EXPECT_EQ(rows[1].stationName, "South");
    EXPECT_EQ(rows[1].timestamp, playStart + 7s);
    EXPECT_EQ(updates.size(), 2u);
}

TEST_F(SongHistoryRecorderTest, ArtworkAndRecognition) {
    server.route("/small.png", LoopbackHttpServer::Reply::text(pngOf(40, 20), "image/png"));
    vt.advance(10s);
    struct Case {
        const char* title;
        std::optional<std::string> artwork;
        bool recognised;
        bool thumbnail;
    };
    const Case cases[] = {
        {"Missing Artwork", server.url("/missing.png"), false, false},
        {"No Artwork", std::nullopt, false, false},
        {"Small Artwork", server.url("/small.png"), false, true},
        {"Recognised", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        const auto before = updates.size();
        report(station, "Artist", c.title, c.artwork, c.recognised);
        // A failed download is retried once 2 s later.
        ASSERT_TRUE(test::pumpUntil(vt, [&] {
            vt.advance(100ms);
            return updates.size() == before + 1;
        })) << c.title;
        const auto e = container->mainContext().entry(*updates.back());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->title, c.title);
        EXPECT_EQ(e->thumbnail.has_value(), c.thumbnail) << c.title;
        if (e->thumbnail) {
            const auto info = image::Image::probe(*e->thumbnail);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->width, 40);  // never enlarged
        }
        EXPECT_EQ(e->shazamed, c.recognised);
        EXPECT_EQ(e->shazamURL, c.recognised ? std::optional<std::string>("https://shazam/track/1") : std::nullopt);
    }
}

TEST_F(SongHistoryRecorderTest, AFailedWriteIsNotAnnounced) {
    vt.advance(10s);
    auto locker = container->makeContext();
    // The exclusive transaction on a second context keeps the recorder's write out until the
    // rollback, which also discards the row titled x. That is why a single row is left at the end.
    ASSERT_TRUE(locker->database().exec("BEGIN EXCLUSIVE; INSERT INTO SongHistoryEntry (title) VALUES ('x');"));
    report(station, "Artist", "Locked Out");
    vt.runUntilIdle();
    EXPECT_TRUE(updates.empty());
    ASSERT_TRUE(locker->database().exec("ROLLBACK"));
    report(station, "Artist", "Written");
    vt.runUntilIdle();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(SongHistoryRecorderTest, TheTwentyNewestEntriesSeedTheLastSongs) {
    const Station a = stationNamed("A"), b = stationNamed("B"), c = stationNamed("C"), d = stationNamed("D");
    auto add = [&](const Station& s, const std::string& title, int minute, bool hidden = false) {
        SongHistoryEntry e;
        e.stationID = s.id;
        e.stationName = s.name;
        e.artist = "Artist";
        e.title = title;
        e.isHidden = hidden;
        e.timestamp = playStart + std::chrono::minutes(minute);
        ASSERT_TRUE(container->mainContext().insert(e));
    };
    // With the rows below this makes 21, one more than the seeding reads, so this oldest one falls
    // out and its station counts as unknown.
    add(d, "Old D", 0);
    for (int i = 1; i <= 17; ++i) add(a, "A " + std::to_string(i), i);
    add(b, "Newest B", 18, true);  // hidden entries count too
    add(c, "Newest C", 19);
    add(a, "Newest A", 20);
    auto fresh = makeRecorder();
    // Three stations, not four: A has 18 of the twenty rows, B and C one each, and the newest row
    // of a station becomes its last song.
    EXPECT_EQ(fresh->lastSavedSong().size(), 3u);
    EXPECT_FALSE(fresh->markSongIfNew(a.id, "Artist", "Newest A"));
    EXPECT_FALSE(fresh->markSongIfNew(b.id, "Artist", "Newest B"));
    EXPECT_FALSE(fresh->markSongIfNew(c.id, "Artist", "Newest C"));
    EXPECT_TRUE(fresh->markSongIfNew(d.id, "Artist", "Old D"));
}

TEST_F(SongHistoryRecorderTest, MoreThanTwentyStationsKeepOnlyFavoritesAndTheNewSong) {
    std::vector<Uuid> ids;
    for (int i = 0; i < 20; ++i) {
        ids.push_back(Uuid::random());
        // Twenty remembered stations are not yet too many; the record call below adds the 21st and
        // sets off the trimming.
        recorder->markSongIfNew(ids.back(), "Artist", "Song");
    }
    favorites = {ids[3], ids[7]};
    recorder->record(lookup("Artist", "Song", "https://art/1"), station);
    std::set<Uuid> kept;
    for (const auto& [id, song] : recorder->lastSavedSong()) kept.insert(id);
    EXPECT_EQ(kept, (std::set<Uuid>{ids[3], ids[7], station.id}));
}

}  // namespace
}  // namespace tavelo
