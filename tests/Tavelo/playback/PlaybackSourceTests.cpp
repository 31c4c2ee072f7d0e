// Next/previous: the resolver and the source list by mode and context.

#include "Tavelo/playback/PlaybackSourceCoordinator.h"
#include "Tavelo/playback/PlaybackSourceResolver.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

// Checks how next and previous choose a station, first in the resolver and then in the coordinator
// that supplies the list. The resolver works on a station id and a list; the coordinator derives
// its list from the mode, the active context and the snapshots or providers behind them. Stations
// are compared by short names so that a failure is easy to read. This helper gives a station a
// non-empty URL unless told otherwise, and an empty URL marks it as unplayable for the recent
// list.
Station named(const std::string& name, std::string url = "http://127.0.0.1:9/s") {
    Station s;
    s.name = name;
    s.streamURL = std::move(url);
    return s;
}

// A dash stands for no result, which lets the empty-list row sit in the same table as the others.
std::string nameOf(const std::optional<Station>& s) { return s ? s->name : "-"; }

TEST(PlaybackSourceResolver, StepsAndWraps) {
    // The lookup goes by id, so the rows depend on these three stations having different ids.
    const auto a = named("A"), b = named("B"), c = named("C");
    const std::vector<Station> list = {a, b, c};
    struct Case {
        Uuid id;
        std::vector<Station> list;
        const char* next;
        const char* previous;
    };
    // An id that is not in the list enters at the ends: next gives the first station, A, and
    // previous the last, C. A single station is its own neighbour in both directions.
    const Case cases[] = {
        {a.id, list, "B", "C"},           // previous from the first wraps to the last
        {c.id, list, "A", "B"},           // next from the last wraps to the first
        {b.id, list, "C", "A"},
        {Uuid::random(), list, "A", "C"}, // unknown station
        {a.id, {a}, "A", "A"},            // one station
        {a.id, {}, "-", "-"},             // empty list
    };
    for (const auto& c2 : cases) {
        EXPECT_EQ(nameOf(PlaybackSourceResolver::nextStation(c2.id, c2.list)), c2.next);
        EXPECT_EQ(nameOf(PlaybackSourceResolver::previousStation(c2.id, c2.list)), c2.previous);
    }
}

TEST(PlaybackSourceCoordinator, ListFollowsModeAndContext) {
    const std::vector<Station> favorites = {named("F1"), named("F2")};
    const std::vector<Station> recent = {named("R1"), named("R-blank", ""), named("R2")};
    const std::vector<Station> catalog = {named("K1")};
    struct Case {
        PrevNextMode mode;
        ActiveContext requested;
        bool catalogPublished;
        ActiveContext activeAfter;
        std::vector<std::string> list;
    };
    // In smart mode the requested context is kept, even when an unpublished catalog makes the list
    // fall back to favorites, as in the fourth row. In favorites mode the context itself is turned
    // into favorites, whatever was requested.
    const Case cases[] = {
        {PrevNextMode::smart, ActiveContext::favorites, true, ActiveContext::favorites, {"F1", "F2"}},
        {PrevNextMode::smart, ActiveContext::recent, true, ActiveContext::recent, {"R1", "R2"}},
        {PrevNextMode::smart, ActiveContext::catalog, true, ActiveContext::catalog, {"K1"}},
        {PrevNextMode::smart, ActiveContext::catalog, false, ActiveContext::catalog, {"F1", "F2"}},
        {PrevNextMode::favorites, ActiveContext::catalog, true, ActiveContext::favorites, {"F1", "F2"}},
        {PrevNextMode::favorites, ActiveContext::recent, true, ActiveContext::favorites, {"F1", "F2"}},
    };
    for (const auto& c : cases) {
        // Mode and recent stations are passed as callbacks that capture locals by reference, so
        // the coordinator must not outlive this loop pass.
        PlaybackSourceCoordinator source([&] { return c.mode; }, [&] { return recent; });
        source.favoritesProvider = [&] { return favorites; };
        // Leaving the snapshot unset, rather than setting an empty one, is what the unpublished
        // case means here.
        if (c.catalogPublished) source.catalogSnapshot = catalog;
        source.setActiveContext(c.requested);
        EXPECT_EQ(source.activeContext, c.activeAfter);
        std::vector<std::string> names;
        for (const auto& s : source.currentList()) names.push_back(s.name);
        EXPECT_EQ(names, c.list);
        // A switch to recent snapshots the playable recent stations in any mode.
        if (c.requested == ActiveContext::recent) {
            // Three recent stations go in and R-blank is dropped for its empty URL, leaving R1 and
            // R2. The last row checks this in favorites mode too, where the list itself comes from
            // favorites.
            EXPECT_EQ(source.recentSnapshot.size(), 2u);
        }
    }
}

// The one recent station has an empty URL, so filtering leaves nothing and the list comes from
// favorites instead of being empty.
TEST(PlaybackSourceCoordinator, RecentWithoutPlayableStationsFallsBackToFavorites) {
    PlaybackSourceCoordinator source([] { return PrevNextMode::smart; },
                                     [] { return std::vector<Station>{named("R", "")}; });
    source.favoritesProvider = [] { return std::vector<Station>{named("F")}; };
    source.setActiveContext(ActiveContext::recent);
    ASSERT_EQ(source.currentList().size(), 1u);
    EXPECT_EQ(source.currentList()[0].name, "F");
}

// The match is case-sensitive: a capital F, like a missing setting, gives smart mode.
TEST(PlaybackSourceCoordinator, ModeSettingOnlyExactFavoritesText) {
    EXPECT_EQ(prevNextModeFromSetting(std::string("favorites")), PrevNextMode::favorites);
    EXPECT_EQ(prevNextModeFromSetting(std::string("Favorites")), PrevNextMode::smart);
    EXPECT_EQ(prevNextModeFromSetting(std::nullopt), PrevNextMode::smart);
}

}  // namespace
}  // namespace tavelo
