/*
 * Checks the rules for a favorite's streams on plain values: when a changed favorites list matters
 * to the current station, how catalog streams are ordered, and how catalog and user streams are
 * merged. Much of it is written as tables of input and expected result; the refresh test runs
 * coroutines and therefore needs virtual time. A station has both a selected stream and a
 * streamURL, and several cases pin down that the two may differ. URLs are compared without
 * surrounding spaces.
 */
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <map>

namespace tavelo {
namespace {

using Coordinator = FavoritesStationChangeCoordinator;

// Playability is unknown unless given, while the catalog helper below defaults to playable. Cases
// that depend on playability have to mind this difference.
FavoriteStationStream stream(std::string url, std::int64_t rank, bool primary = false, bool selected = false,
                             std::optional<bool> playable = std::nullopt, std::optional<std::string> source = std::nullopt) {
    FavoriteStationStream s;
    s.streamURL = std::move(url);
    s.streamRank = rank;
    s.isPrimary = primary;
    s.isSelected = selected;
    s.playable = playable;
    s.source = std::move(source);
    return s;
}

CatalogStationStream catalog(std::string url, std::int64_t rank, bool primary = false,
                             std::optional<bool> playable = true) {
    CatalogStationStream s;
    s.streamURL = std::move(url);
    s.streamRank = rank;
    s.isPrimary = primary;
    s.playable = playable;
    return s;
}

// A missing list and an empty one both give an empty result, so tests that care about the
// difference check has_value themselves.
std::vector<std::string> urls(const std::optional<std::vector<FavoriteStationStream>>& streams) {
    std::vector<std::string> out;
    if (streams)
        for (const auto& s : *streams) out.push_back(s.streamURL);
    return out;
}

std::vector<std::string> selected(const std::optional<std::vector<FavoriteStationStream>>& streams) {
    std::vector<std::string> out;
    if (streams)
        for (const auto& s : *streams)
            if (s.isSelected) out.push_back(s.streamURL);
    return out;
}

Station station(std::string url, std::optional<std::vector<FavoriteStationStream>> streams = std::nullopt) {
    Station s;
    s.name = "Radio";
    s.streamURL = std::move(url);
    s.catalogStreams = std::move(streams);
    return s;
}

TEST(FavoritesChangeDecision, Table) {
    Station current = station("http://a/1");
    // The variants are copies and keep the id of current, so they still count as the same station
    // when the URL or the name differs.
    Station withOtherStream = current;
    withOtherStream.streamURL = "http://a/2";
    Station autoShazamFalse = current;
    autoShazamFalse.autoShazam = false;
    Station autoShazamOn = current;
    autoShazamOn.autoShazam = true;
    Station autoShazamOffFromOn = autoShazamOn;
    autoShazamOffFromOn.autoShazam = false;
    Station renamed = current;
    renamed.name = "Other";

    struct Case {
        const char* name;
        std::optional<Station> current;
        std::vector<Station> favorites;
        bool playing;
        bool updated, restart, refreshAuto, refreshNowPlaying;
    };
    // The flags after the favorites are playing, updated, restart, refreshAuto and
    // refreshNowPlaying. A changed stream restarts playback just while playing; when stopped, the
    // station is merely updated. Turning autoShazam from absent to false while playing asks for
    // both refreshes, from false to true just for the first. In the last row the identical entry
    // comes first, so the renamed one behind it is not looked at.
    const std::vector<Case> cases = {
        {"no current station", std::nullopt, {current}, true, false, false, false, false},
        {"not a favorite", current, {station("http://b")}, true, false, false, false, false},
        {"identical favorite", current, {current}, true, false, false, false, false},
        {"stream changed, playing", current, {withOtherStream}, true, true, true, true, false},
        {"stream changed, stopped", current, {withOtherStream}, false, true, false, false, false},
        {"autoShazam absent to false, playing", current, {autoShazamFalse}, true, true, false, true, true},
        {"autoShazam false to true, playing", autoShazamFalse, {autoShazamOn}, true, true, false, true, false},
        {"autoShazam on to off, stopped", autoShazamOn, {autoShazamOffFromOn}, false, true, false, false, false},
        {"name only, playing", current, {renamed}, true, true, false, false, false},
        {"first match wins", current, {current, renamed}, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = Coordinator::decide(c.current, c.favorites, c.playing);
        EXPECT_EQ(d.updatedStation.has_value(), c.updated);
        if (c.updated) {
            // The rows that expect an update hold a single favorite, so the front one is the
            // station to compare with.
            EXPECT_EQ(*d.updatedStation, c.favorites.front());
        }
        EXPECT_EQ(d.restartPlayback, c.restart);
        EXPECT_EQ(d.refreshAutoShazam, c.refreshAuto);
        EXPECT_EQ(d.refreshNowPlayingAfterAutoShazamDisable, c.refreshNowPlaying);
    }
}

TEST(NormalizeStreams, OrdersAndDropsRepeatsAndEmptyURLs) {
    auto spaced = catalog("  http://x/a  ", 1);
    // Sorted by rank, the plain x/a (0) comes before its spaced copy (1), which is dropped as a
    // repeat, and so is the second s2 (3). The blank URL goes too. Of the two entries with rank 2,
    // s2 precedes s10 because the digits are compared as numbers; as plain text s10 would come
    // first.
    const auto out = Coordinator::normalizeStreams({
        catalog("http://x/s10", 2), spaced, catalog("http://x/s2", 2), catalog("http://x/a", 0), catalog("  ", 0),
        catalog("http://x/s2", 3),
    });
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].streamURL, "http://x/a");   // rank 0 wins over the spaced rank-1 copy
    EXPECT_EQ(out[1].streamURL, "http://x/s2");  // 2 before 10
    EXPECT_EQ(out[2].streamURL, "http://x/s10");
    EXPECT_TRUE(Coordinator::normalizeStreams({}).empty());

    // With the ranks turned round the spaced copy wins. Trimming serves the comparison; the kept
    // URL still has its spaces.
    const auto keptSpaces = Coordinator::normalizeStreams({spaced, catalog("http://x/a", 2)});
    ASSERT_EQ(keptSpaces.size(), 1u);
    EXPECT_EQ(keptSpaces[0].streamURL, "  http://x/a  ");
}

TEST(MergeStreams, RanksAndSelection) {
    struct Case {
        const char* name;
        std::vector<FavoriteStationStream> base, incoming;
        std::optional<std::string> wanted;
        std::vector<std::string> urls;
        std::vector<std::int64_t> ranks;
        std::vector<std::string> selected;
    };
    // Base streams keep their order and ranks, and incoming ones are numbered after the highest
    // base rank: 3 and 7 are followed by 8. With no base, incoming ranks 5, 9, 0 become 0, 1, 2 in
    // list order. The selection goes to the wanted URL if that stream is usable, then to a usable
    // primary, then to the usable stream with the lowest rank. A stream with source user counts as
    // usable even when marked unplayable.
    const std::vector<Case> cases = {
        {"empty base ranks from 0", {}, {stream("u1", 5), stream("u2", 9), stream("u3", 0)}, std::nullopt,
         {"u1", "u2", "u3"}, {0, 1, 2}, {"u1"}},
        {"extras after the highest base rank", {stream("b1", 3), stream("b2", 7)}, {stream("u1", 0)}, std::nullopt,
         {"b1", "b2", "u1"}, {3, 7, 8}, {"b1"}},
        {"incoming sharing a URL is dropped", {stream("http://b", 0)}, {stream(" http://b ", 0), stream("u", 1)},
         std::nullopt, {"http://b", "u"}, {0, 1}, {"http://b"}},
        {"wanted URL selected", {stream("b1", 0, true), stream("b2", 1)}, {}, std::string(" b2 "), {"b1", "b2"},
         {0, 1}, {"b2"}},
        {"unplayable wanted ignored for primary", {stream("b1", 1), stream("b2", 0, true), stream("b3", 2, false, false, false)},
         {}, std::string("b3"), {"b1", "b2", "b3"}, {1, 0, 2}, {"b2"}},
        {"no usable primary: first usable by rank", {stream("b1", 2), stream("b2", 1), stream("b3", 0, true, false, false)},
         {}, std::string("b3"), {"b1", "b2", "b3"}, {2, 1, 0}, {"b2"}},
        {"unplayable user stream still usable", {}, {stream("u", 0, false, false, false, "user")}, std::string("u"),
         {"u"}, {0}, {"u"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = Coordinator::mergeStreams(c.base, c.incoming, c.wanted);
        ASSERT_TRUE(merged.has_value());
        EXPECT_EQ(urls(merged), c.urls);
        std::vector<std::int64_t> ranks;
        for (const auto& s : *merged) ranks.push_back(s.streamRank);
        EXPECT_EQ(ranks, c.ranks);
        EXPECT_EQ(selected(merged), c.selected);
    }
    // Nothing to merge gives no list at all, not an empty one.
    EXPECT_FALSE(Coordinator::mergeStreams({}, {}, std::string("x")).has_value());
}

TEST(ApplyCatalogStreams, Table) {
    // Empty or URL-less catalog lists change nothing.
    const Station untouched = station("http://old", std::vector{stream("http://old", 0, true, true)});
    // The second list has an entry, but its URL is blank, so it counts as empty too. The whole
    // station is compared to catch a change in another field.
    for (const auto& list : {std::vector<CatalogStationStream>{}, std::vector{catalog("  ", 0)}}) {
        Station s = untouched;
        Coordinator::applyCatalogStreams(s, list);
        EXPECT_EQ(s, untouched);
    }

    // Unknown playability: streamURL empty, the primary stream still selected.
    {
        Station s = station("http://old");
        Coordinator::applyCatalogStreams(s, {catalog("http://c1", 0, false, std::nullopt), catalog("http://c2", 1, true, std::nullopt)});
        // No stream is confirmed as playable, so there is no URL to play yet; the selection does
        // not need that confirmation.
        EXPECT_EQ(s.streamURL, "");
        EXPECT_EQ(selected(s.catalogStreams), std::vector<std::string>{"http://c2"});
    }

    // User streams: duplicates dropped, others ranked after, the selected user stream stays selected.
    {
        // The station has one stream without a source and two from the user. The spaced c2 repeats
        // a catalog URL and is dropped in favor of the catalog entry, while the other user stream
        // survives.
        Station s = station("http://old", std::vector{stream("http://c1", 0, true), stream(" http://c2 ", 1, false, false, std::nullopt, "user"),
                                                      stream("http://mine", 2, false, true, std::nullopt, "user")});
        auto c2 = catalog("http://c2", 4);
        c2.playableStreamURL = "http://c2-final";
        Coordinator::applyCatalogStreams(s, {catalog("http://c1", 3, true, false), c2});
        EXPECT_EQ(urls(s.catalogStreams), (std::vector<std::string>{"http://c1", "http://c2", "http://mine"}));
        // The highest catalog rank is 4, so the remaining user stream gets 5.
        EXPECT_EQ(s.catalogStreams->back().streamRank, 5);
        EXPECT_EQ(selected(s.catalogStreams), std::vector<std::string>{"http://mine"});
        EXPECT_EQ(s.streamURL, "http://c2-final");  // the playable pick, by its playable URL
    }

    // No selection: the catalog stream matching what the station plays today is kept.
    {
        // The station has no stream list, so its current URL, trimmed, is the one hint of what the
        // user listens to.
        Station s = station(" http://c2 ");
        Coordinator::applyCatalogStreams(s, {catalog("http://c1", 0, true), catalog("http://c2", 1)});
        EXPECT_EQ(selected(s.catalogStreams), std::vector<std::string>{"http://c2"});
        // The selection stays on c2, but streamURL takes the playable primary c1.
        EXPECT_EQ(s.streamURL, "http://c1");
    }
}

TEST(ApplyUserStreamURLs, KeepsProbeResultsAndDropsCatalogRepeats) {
    auto probed = stream("http://u1", 0, false, false, true, "user");
    probed.codec = "MP3";
    probed.bitrate = 128;
    const Station s = station("http://c", std::vector{stream("http://c", 0, true, true, true, "catalog"), probed});

    // The first URL repeats the catalog stream, the empty one is skipped, and the second u1 is a
    // repeat, which leaves three entries. The stored u1 is reused with its codec and bitrate, so
    // editing the list does not lose what a probe found.
    const auto out = Coordinator::applyUserStreamURLs({" http://c ", "http://u1", "", "http://u2", "http://u1"}, s);
    EXPECT_EQ(urls(out), (std::vector<std::string>{"http://c", "http://u1", "http://u2"}));
    EXPECT_EQ((*out)[1].codec, "MP3");
    EXPECT_EQ((*out)[1].bitrate, 128);
    EXPECT_EQ((*out)[2].streamRank, 2);
    EXPECT_EQ((*out)[2].source, "user");
    EXPECT_EQ(selected(out), std::vector<std::string>{"http://c"});

    // An empty user list removes the user streams and leaves the catalog stream in place.
    EXPECT_EQ(urls(Coordinator::applyUserStreamURLs({}, s)), std::vector<std::string>{"http://c"});
    EXPECT_FALSE(Coordinator::applyUserStreamURLs({}, station("http://plain")).has_value());
}

// A coroutine function with a by-value argument, called from a plain lambda. The frame owns its
// data and does not depend on the captures of a lambda that may be gone after a suspension.
rt::Async<std::vector<CatalogStationStream>> catalogStreamsOf(bool known) {
    if (known) co_return std::vector{catalog("http://new-a", 0, true)};
    co_return std::vector<CatalogStationStream>{};
}

rt::Async<std::optional<Station>> catalogStationOf(std::optional<Station> station) { co_return station; }

// The lookups are parameters by value, so they live in this frame for as long as the refresh is
// suspended.
rt::Task collect(std::vector<Station> in, Coordinator::StreamLookup streams, Coordinator::StationLookup stations,
                 std::optional<std::vector<Station>>* out) {
    auto refreshed = co_await Coordinator::refreshCatalogStations(std::move(in), streams, stations);
    *out = std::move(refreshed);
}

TEST(RefreshCatalogStations, RefreshesKnownAndDetachesVanishedStations) {
    rt::VirtualTime vt;
    Station known = station("http://old");
    known.fromCatalog = true;
    known.volumeOffset = 0.5;
    Station gone = station("http://gone", std::vector{stream("http://gone", 0, true, true)});
    gone.fromCatalog = true;
    Station manual = station("http://manual");

    Station catalogKnown = station("http://new");
    // The catalog copy has to carry the same id, because the lookups below answer by id.
    catalogKnown.id = known.id;
    catalogKnown.name = "New name";
    catalogKnown.favicon = "http://logo";

    std::optional<std::vector<Station>> result;
    // An unknown id gets an empty list here and no station from the lookup below; both together
    // make a station count as vanished.
    Coordinator::StreamLookup streams = [id = known.id](Uuid asked) { return catalogStreamsOf(asked == id); };
    Coordinator::StationLookup stations = [id = known.id, catalogKnown](Uuid asked) {
        return catalogStationOf(asked == id ? std::optional<Station>(catalogKnown) : std::nullopt);
    };
    auto task = collect({known, gone, manual}, streams, stations, &result);
    vt.runUntilIdle();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 3u);
    EXPECT_EQ((*result)[0].name, "New name");
    EXPECT_EQ((*result)[0].favicon, "http://logo");
    EXPECT_EQ((*result)[0].streamURL, "http://new-a");
    EXPECT_EQ((*result)[0].volumeOffset, 0.5);
    // The vanished station loses its catalog mark and its streams but keeps its URL, so it can go
    // on as a manual one.
    EXPECT_EQ((*result)[1].fromCatalog, false);
    EXPECT_FALSE((*result)[1].catalogStreams.has_value());
    EXPECT_EQ((*result)[1].streamURL, "http://gone");
    // A station without the catalog mark has to come back unchanged, although the catalog does not
    // know its id either.
    EXPECT_EQ((*result)[2], manual);
}

}  // namespace
}  // namespace tavelo
