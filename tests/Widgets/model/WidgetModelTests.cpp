// The widgets' logic without a toolkit: target station, initials, layouts,
// button, tiles, logo files, the configuration's choices and the providers.

#include "Platform/foundation/AtomicFile.h"
#include "Tavelo/integration/widget/HomeWidgetModel.h"
#include "Tavelo/integration/widget/WidgetIntents.h"
#include "TaveloWidgetMacExtension/LogoCache.h"
#include "TaveloWidgetMacExtension/SnapshotProviders.h"
#include "tests/Widgets/WidgetSnapshots.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <filesystem>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;

// An empty name is swapped for one made from the id's first character, so an id "7x" gives
// "Station 7". A station with a truly empty name therefore can't be built here; the initials test
// fills in HomeWidgetStation itself. Without a token argument the station has no logo token, which
// the logo tests use as their "no token" case.
HomeWidgetStation st(const std::string& id, std::string name = "", std::optional<std::string> token = std::nullopt) {
    return {id, name.empty() ? "Station " + id.substr(0, 1) : std::move(name), std::move(token)};
}

TEST(WidgetModel, TargetStation) {
    struct Case {
        const char* what;
        HomeWidgetSnapshot snapshot;
        std::optional<std::string> pin;
        std::optional<std::string> expected;
    };
    // The snapshot helper takes the quick stations, the current station, the playing flag and the
    // optional full list, in that order. The rows follow the fallbacks: a pin found in any of the
    // three places wins, then the current station, then the first quick station in list order (C
    // before B in the sixth row), then nothing.
    const std::vector<Case> cases = {
        {"pin in current", snapshot({st(B)}, st(A)), A, A},
        {"pin in stations", snapshot({st(B), st(C)}, st(A)), C, C},
        {"pin only in allStations", snapshot({st(B)}, st(A), false, std::vector{st(B), st(D)}), D, D},
        {"unknown pin: current", snapshot({st(B)}, st(A)), D, A},
        {"unknown pin, no current: first quick", snapshot({st(B), st(C)}, std::nullopt), D, B},
        {"no pin, no current: first quick", snapshot({st(C), st(B)}, std::nullopt), std::nullopt, C},
        {"nothing", snapshot({}, std::nullopt), D, std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the id is compared, so this table can't tell which of several copies of a station
        // was returned; the next test tells them apart by name.
        const auto target = widgetTargetStation(c.snapshot, c.pin);
        EXPECT_EQ(target ? std::optional(target->id) : std::nullopt, c.expected) << c.what;
    }
}

TEST(WidgetModel, StationWithIdLooksInCurrentThenStationsThenAll) {
    // B is put in all three places under different names, so the name that comes back shows which
    // place was searched first.
    auto s = snapshot({st(B, "from stations")}, st(B, "from current"), false, std::vector{st(B, "from all"), st(C, "all")});
    EXPECT_EQ(s.station(B)->name, "from current");
    // Taking away the current station uncovers the copy in the quick stations; C, found in
    // neither, has to come from the full list.
    s.current.reset();
    EXPECT_EQ(s.station(B)->name, "from stations");
    EXPECT_EQ(s.station(C)->name, "all");
    EXPECT_FALSE(s.station(D));
}

TEST(WidgetModel, Initials) {
    struct Case {
        std::optional<std::string> name;
        std::string expected;
    };
    // The first grapheme of each of the first two words is taken and upper-cased, which can
    // lengthen it: ß alone gives two letters, so "SSE" has three. A name of spaces only has no
    // words and gives "", while an empty name or no station gives "T". Some literals are split in
    // two because a hex escape takes in every hex digit after it: "\x9f" followed by "e", or
    // "\x81" followed by "F", would otherwise be read as one longer escape.
    const std::vector<Case> cases = {
        {"morning jazz club", "MJ"},
        {"Jazz", "J"},
        {"\xc3\x9f" "ender eins", "SSE"},             // ß → SS
        {"  ", ""},
        {"", "T"},
        {std::nullopt, "T"},
        {"  radio   nova  x", "RN"},                   // runs of spaces give no empty words
        {"e\xcc\x81t\xc3\xa9 fm", "E\xcc\x81" "F"},   // a grapheme, not a code point
        {"\xe6\x9d\xb1\xe4\xba\xac \xe3\x83\xa9\xe3\x82\xb8\xe3\x82\xaa", "\xe6\x9d\xb1\xe3\x83\xa9"},
        {"\xd1\x80\xd0\xb0\xd0\xb4\xd0\xb8\xd0\xbe \xd0\xbc\xd0\xb8\xd1\x80", "\xd0\xa0\xd0\x9c"},  // радио мир → РМ
        {"a\tb", "A"},                                  // only U+0020 separates
    };
    for (const auto& c : cases) {
        // An absent name stands for no station at all, a different input from a station whose name
        // is empty, although both give "T".
        const auto station = c.name ? std::optional(HomeWidgetStation{A, *c.name, std::nullopt}) : std::nullopt;
        EXPECT_EQ(stationInitials(station), c.expected) << (c.name ? *c.name : "absent");
    }
}

TEST(WidgetModel, PlayPauseButton) {
    struct Case {
        const char* what;
        HomeWidgetSnapshot snapshot;
        std::optional<std::string> pin;
        std::string id;
        bool pause;
    };
    // Pause is shown only when the snapshot is playing and the target is the current station. With
    // A playing and B pinned, the button offers to play B; in the last row the playing flag is set
    // but there is no current station to match the target, so it shows play as well.
    const std::vector<Case> cases = {
        {"A playing, pin B: play B", snapshot({st(A), st(B)}, st(A), true), B, "toggle:" + B, false},
        {"A playing, no pin: pause", snapshot({st(A), st(B)}, st(A), true), std::nullopt, "toggle:" + A, true},
        {"nothing playing: play current", snapshot({st(A)}, st(A), false), std::nullopt, "toggle:" + A, false},
        {"playing, target is first quick, no current", snapshot({st(B)}, std::nullopt, true), std::nullopt, "toggle:" + B,
         false},
    };
    for (const auto& c : cases) {
        // The target comes from widgetTargetStation, so each row covers the choice of station and
        // the button together.
        const auto button = playPauseButton(c.snapshot, widgetTargetStation(c.snapshot, c.pin));
        EXPECT_EQ(button.stationID, c.id) << c.what;
        EXPECT_EQ(button.showsPause, c.pause) << c.what;
        // symbol() gives a C string, so the characters are compared; a plain equality check would
        // compare pointers.
        EXPECT_STREQ(button.symbol(), c.pause ? "pause.fill" : "play.fill") << c.what;
    }
    // Without a target: the current id when there is one, else "toggle"; a
    // playing snapshot without a target shows pause.
    EXPECT_EQ(playPauseButton(snapshot({}, st(C), true), std::nullopt), (PlayPauseButtonModel{"toggle:" + C, true}));
    // With neither a target nor a current station there is no id to append, so the button's id is
    // "toggle" alone, without the colon.
    EXPECT_EQ(playPauseButton(snapshot({}, std::nullopt, true), std::nullopt), (PlayPauseButtonModel{"toggle", true}));
    EXPECT_EQ(playPauseButton(snapshot({}, std::nullopt, false), std::nullopt), (PlayPauseButtonModel{"toggle", false}));
}

TEST(WidgetModel, FamilySwitchAndStationsEmptyRules) {
    using L = HomeWidgetLayout;
    using F = HomeWidgetFamily;
    struct Case {
        const char* what;
        HomeWidgetSnapshot snapshot;
        L small, medium, stations;
    };
    // The small and medium layouts need a current station or a quick station, while the stations
    // layout looks at the quick stations only, so a current station alone leaves it empty. The
    // full list counts for none of them, even though a pin could be found there.
    const std::vector<Case> cases = {
        {"nothing", snapshot({}, std::nullopt), L::empty, L::empty, L::empty},
        {"current only", snapshot({}, st(A)), L::small, L::medium, L::empty},
        {"quick only", snapshot({st(A)}, std::nullopt), L::small, L::medium, L::stations},
        {"pin resolvable only in allStations", snapshot({}, std::nullopt, false, std::vector{st(A)}), L::empty, L::empty,
         L::empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(homeWidgetLayout(c.snapshot, F::systemSmall), c.small) << c.what;
        EXPECT_EQ(homeWidgetLayout(c.snapshot, F::systemMedium), c.medium) << c.what;
        EXPECT_EQ(stationsWidgetLayout(c.snapshot), c.stations) << c.what;
    }
}

TEST(WidgetModel, TilesAreCurrentByIdOnly) {
    // A and B share a name and B is current, so matching by name would mark two tiles instead of
    // one.
    const auto tiles = stationTiles(snapshot({st(A, "Same"), st(B, "Same"), st(C)}, st(B, "Same")));
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_FALSE(tiles[0].isCurrent);
    EXPECT_TRUE(tiles[1].isCurrent);
    EXPECT_FALSE(tiles[2].isCurrent);
    // Without a current station no tile may be marked.
    for (const auto& t : stationTiles(snapshot({st(A), st(B)}, std::nullopt))) EXPECT_FALSE(t.isCurrent);
}

fs::path freshContainer(const std::string& name) {
    // TMPDIR has to be set: getenv gives null otherwise, and a path can't be built from null. Each
    // caller passes its own name so that tests don't see each other's files.
    const fs::path c = fs::path(std::getenv("TMPDIR")) / name;
    // "logos" is made up front because QImage::save doesn't create missing directories.
    fs::create_directories(c / "logos");
    return c;
}

TEST(WidgetModel, LogosOnlyFromTheCheckedPath) {
    const fs::path container = freshContainer("logos-case");
    QImage red(120, 120, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((container / "logos" / (A + "-abc.png")).string())));
    ASSERT_TRUE(red.save(QString::fromStdString((container / "outside.png").string())));
    ASSERT_TRUE(foundation::writeFileAtomically(container / "logos" / (B + "-abc.png"), "not a picture"));

    // This is the case that must succeed: id A and token "abc" lead to logos/A-abc.png, with A
    // standing for its value. Without it, the refusals below would also pass for a reader that
    // never returned a logo.
    EXPECT_TRUE(readStationLogo(container, st(A, "x", "abc")));
    struct Case {
        const char* what;
        std::optional<HomeWidgetStation> station;
    };
    // The last row uses the same station as the successful read above, so the absent container is
    // the only reason left for refusing it.
    const std::vector<Case> refused = {
        {"no station", std::nullopt},
        {"no token", st(A)},
        {"missing file", st(A, "x", "zzz")},
        {"not an image", st(B, "x", "abc")},
        {"escaping id", HomeWidgetStation{"../outside", "x", std::string("abc")}},
        {"escaping token", HomeWidgetStation{A, "x", std::string("../../outside")}},
        {"no container", st(A, "x", "abc")},
    };
    // The container is left out by comparing the row's label, so the label "no container" is part
    // of the logic: reworded, that row would get the real container and its logo would be found.
    // The std::string makes this a comparison of text, not of pointers.
    for (const auto& c : refused)
        EXPECT_FALSE(readStationLogo(std::string(c.what) == "no container" ? std::nullopt : std::optional(container),
                                     c.station))
            << c.what;
    // Larger than the cap: not read at all.
    ASSERT_TRUE(foundation::writeFileAtomically(container / "logos" / (C + "-abc.png"),
                                                std::string(kHomeWidgetLogoMaxBytes + 1, 'x')));
    EXPECT_FALSE(readStationLogo(container, st(C, "x", "abc")));
    // A logo id is the file's name without ".png", and the token can be read back from it. An id
    // that starts with "../" gives no station.
    EXPECT_EQ(stationLogoID(st(A, "x", "abc")), A + "-abc");
    EXPECT_EQ(stationFromLogoID(A + "-abc")->logoToken, "abc");
    EXPECT_FALSE(stationFromLogoID("../x"));
}

TEST(WidgetModel, LogoCacheDecodesEachFileOnceUntilItIsReplaced) {
    const fs::path container = freshContainer("logo-cache");
    // ASSERT macros need a function that returns void, and a failure leaves only this lambda: it
    // is recorded, but the test goes on from the call.
    auto write = [&](const std::string& id, Qt::GlobalColor colour, const std::string& token = "abc") {
        QImage logo(64, 64, QImage::Format_ARGB32_Premultiplied);
        logo.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        ASSERT_TRUE(logo.save(&buffer, "PNG"));
        // Replaced by rename, as the application writes logos.
        ASSERT_TRUE(foundation::writeFileAtomically(container / "logos" / (id + "-" + token + ".png"),
                                                    png.toStdString()));
    };
    write(A, Qt::red);
    ASSERT_TRUE(foundation::writeFileAtomically(container / "logos" / (B + "-abc.png"), "not a picture"));
    LogoCache cache;
    const QImage first = cache.logo(container, st(A, "x", "abc"));
    EXPECT_EQ(first.pixelColor(1, 1), QColor(Qt::red));
    // Equal cache keys mean that both images share the same decoded data. The station's name
    // differs here, so it must not take part in the lookup.
    EXPECT_EQ(cache.logo(container, st(A, "other name", "abc")).cacheKey(), first.cacheKey());
    EXPECT_EQ(cache.decodeCount(), 1u);
    // No picture: nothing, and not read again while the file stays.
    EXPECT_TRUE(cache.logo(container, st(B, "x", "abc")).isNull());
    EXPECT_TRUE(cache.logo(container, st(B, "x", "abc")).isNull());
    // The file that is no picture counts as one decode, from 1 to 2, and its failure is
    // remembered: the second request doesn't make it 3.
    EXPECT_EQ(cache.decodeCount(), 2u);
    // Replaced: decoded again.
    write(A, Qt::blue);
    // The path is the same as for the red logo, so a cache that went by path alone would still
    // answer red.
    EXPECT_EQ(cache.logo(container, st(A, "x", "abc")).pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(cache.decodeCount(), 3u);
    // Gone, or outside "logos": nothing, nothing read.
    fs::remove(container / "logos" / (A + "-abc.png"));
    // The blue logo was decoded just before, so an empty answer shows that a cached picture isn't
    // served once its file is gone.
    EXPECT_TRUE(cache.logo(container, st(A, "x", "abc")).isNull());
    EXPECT_TRUE(cache.logo(container, HomeWidgetStation{"../outside", "x", std::string("abc")}).isNull());
    EXPECT_TRUE(cache.logo(container, st(A)).isNull());
    EXPECT_EQ(cache.decodeCount(), 3u);
    // Bounded: a logo pushed out by newer ones is read again.
    write(A, Qt::red);
    cache.logo(container, st(A, "x", "abc"));
    // The "abc" logo is requested first and then kCapacity others with tokens "t0", "t1" and so
    // on, one more than the cache holds, so the oldest of these has to go.
    for (std::size_t i = 0; i < LogoCache::kCapacity; ++i) {
        write(A, Qt::green, "t" + std::to_string(i));
        cache.logo(container, st(A, "x", "t" + std::to_string(i)));
    }
    // The count is taken after the filling, so the rise of exactly one belongs to reading "abc"
    // again.
    const auto decodes = cache.decodeCount();
    cache.logo(container, st(A, "x", "abc"));
    EXPECT_EQ(cache.decodeCount(), decodes + 1);
}

void writeSnapshot(const fs::path& container, const std::string& bytes) {
    // The location is dereferenced directly, which needs a container that yields one. As in any
    // helper, a failed ASSERT returns from here and not from the calling test.
    ASSERT_TRUE(foundation::writeFileAtomically(*homeWidgetSnapshotURL(container), bytes));
}

TEST(WidgetIntents, ConfigurationAndChoiceQuery) {
    EXPECT_STREQ(TaveloWidgetConfigurationIntent::title, "Tavelo Widget");
    EXPECT_STREQ(WidgetPlayStationIntent::title, "Play Station");
    EXPECT_FALSE(WidgetPlayStationIntent::openAppWhenRun);
    const fs::path container = freshContainer("choices");
    // One query object serves the whole test and is made before any file exists. Its answers must
    // follow each later write, so it can't keep the list it read first.
    const WidgetStationChoiceQuery query(container);
    const WidgetStationChoice last{"last-played", "Last played"};
    EXPECT_EQ(query.defaultResult(), last);
    EXPECT_EQ(query.suggestedEntities(), std::vector{last});  // no file
    // Having no container is treated like having no file: "Last played" is still offered.
    EXPECT_EQ(WidgetStationChoiceQuery(std::nullopt).suggestedEntities(), std::vector{last});

    writeSnapshot(container, snapshot({st(A, "Alpha")}, std::nullopt).encode());
    // Without a full list the choices come from the quick stations, after the fixed first entry.
    EXPECT_EQ(query.suggestedEntities(), (std::vector<WidgetStationChoice>{last, {A, "Alpha"}}));
    writeSnapshot(container, snapshot({st(A, "Alpha")}, std::nullopt, false, std::vector{st(B, "Beta"), st(C, "Gamma")})
                                 .encode());
    // A full list replaces the quick stations and isn't merged with them, so Alpha is no longer
    // offered.
    EXPECT_EQ(query.suggestedEntities(), (std::vector<WidgetStationChoice>{last, {B, "Beta"}, {C, "Gamma"}}));
    // The result follows the order of the choices, not of the request: C is asked for first but
    // comes second. An unknown id is dropped without an error, as D shows.
    EXPECT_EQ(query.entities({C, "last-played"}), (std::vector<WidgetStationChoice>{last, {C, "Gamma"}}));
    EXPECT_TRUE(query.entities({D}).empty());

    TaveloWidgetConfigurationIntent intent;
    EXPECT_FALSE(intent.pinnedID());
    // Choosing "last-played" means having no pin, the same as choosing nothing, so its id must
    // never reach the station lookup as a pin.
    intent.station = last;
    EXPECT_FALSE(intent.pinnedID());
    intent.station = WidgetStationChoice{B, "Beta"};
    EXPECT_EQ(intent.pinnedID(), B);
}

class ProviderTest : public ::testing::Test {
protected:
    // Each test gets a directory named after itself, so a snapshot written by one isn't found by
    // another. The current test's info can be used here because googletest builds the fixture
    // while that test is running.
    fs::path container = freshContainer("providers-" +
                                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The lambda reads the member at each call through this, so the locator and the providers
    // given it must not be used after the fixture is gone.
    ContainerLocator locator = [this] { return std::optional(container); };
    // A fixed time, not the clock, lets the tests compare entry dates and the reload date exactly.
    widgets::Date now = widgets::Date{} + std::chrono::hours(500000);
    widgets::TimelineProviderContext context(bool preview) const {
        return {widgets::WidgetFamily::systemSmall, widgets::defaultSize(widgets::WidgetFamily::systemSmall), preview,
                now};
    }
    // Casting to a reference throws if a provider returns another entry type, so the test fails
    // instead of reading a wrong object. The result refers into the entry and is valid only while
    // that entry lives.
    static const SnapshotEntry& entry(const widgets::EntryPointer& p) { return dynamic_cast<const SnapshotEntry&>(*p); }
};

TEST_F(ProviderTest, WithoutAFileTheGalleryGetsTheSampleAndPlacedWidgetsTheEmptySnapshot) {
    const SnapshotProvider provider(locator);
    const ConfigurableSnapshotProvider configurable(locator);
    // Both pointers are cast to the base class because a braced list in a range-for needs a single
    // element type.
    for (const widgets::TimelineProvider* p : {static_cast<const widgets::TimelineProvider*>(&provider),
                                               static_cast<const widgets::TimelineProvider*>(&configurable)}) {
        // The entry is kept in a variable because sample, used through the rest of the loop body,
        // refers into it.
        const auto preview = p->snapshot({}, context(true));
        const auto& sample = entry(preview).snapshot;
        EXPECT_EQ(sample.stations.size(), 3u);
        EXPECT_EQ(sample.stations[0].id, "1");
        EXPECT_EQ(sample.stations[2].id, "3");
        EXPECT_EQ(sample.current, sample.stations[0]);
        EXPECT_TRUE(sample.playback.isPlaying);
        EXPECT_TRUE(sample.playback.artist && sample.playback.title);
        EXPECT_FALSE(sample.allStations);
        // The placeholder is the sample even outside a preview, while a snapshot for a placed
        // widget is empty in the same situation.
        EXPECT_EQ(entry(p->placeholder(context(false))).snapshot, sample);
        EXPECT_EQ(entry(p->snapshot({}, context(false))).snapshot, emptyHomeWidgetSnapshot());
        EXPECT_EQ(entry(p->snapshot({}, context(false))).date, now);
    }
    EXPECT_FALSE(ProviderTest::entry(provider.placeholder(context(false))).pinnedID);
}

TEST_F(ProviderTest, ATimelineIsOneEntryNowReloadingAnHourLater) {
    const ConfigurableSnapshotProvider provider(locator);
    // The run without a file has to come first, since the file written in the second pass stays in
    // the container.
    for (bool withFile : {false, true}) {
        if (withFile) writeSnapshot(container, snapshot({st(A)}, st(A), true).encode());
        // The context asks for a preview on purpose: without a file the timeline must still have 0
        // stations, not the sample's 3.
        const auto timeline = provider.timeline({}, context(true));  // no preview case in timelines
        ASSERT_EQ(timeline.entries.size(), 1u);
        EXPECT_EQ(timeline.entries[0]->date, now);
        EXPECT_EQ(timeline.policy.kind, widgets::TimelineReloadPolicy::Kind::after);
        EXPECT_EQ(timeline.policy.date, now + std::chrono::seconds(3600));
        EXPECT_EQ(entry(timeline.entries[0]).snapshot.stations.size(), withFile ? 1u : 0u);
    }
}

TEST_F(ProviderTest, PinnedStationFromTheConfiguration) {
    writeSnapshot(container, snapshot({st(A), st(B)}, st(A), true).encode());
    const ConfigurableSnapshotProvider configurable(locator);
    const SnapshotProvider fixed(locator);
    struct Case {
        std::optional<std::string> choice;
        std::optional<std::string> pinned;
    };
    // Only a real station id becomes a pin; no choice and "last-played" both leave it unset, in
    // the snapshot as well as in the timeline.
    for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt}, {"last-played", std::nullopt}, {B, B}}) {
        const widgets::WidgetConfiguration configuration{c.choice};
        EXPECT_EQ(entry(configurable.snapshot(configuration, context(false))).pinnedID, c.pinned);
        EXPECT_EQ(entry(configurable.timeline(configuration, context(false)).entries[0]).pinnedID, c.pinned);
        // The plain provider gets the same configuration and ignores it, even when the choice is
        // B.
        EXPECT_FALSE(entry(fixed.timeline(configuration, context(false)).entries[0]).pinnedID);
    }
}

TEST_F(ProviderTest, AFileWithoutPlaybackGivesTheEmptySnapshot) {
    // The station in this file is complete and only the playback part is absent, yet the whole
    // file is refused: the station isn't kept with a default playback state.
    writeSnapshot(container, R"({"stations":[{"id":"x","name":"n"}]})");
    const SnapshotProvider provider(locator);
    EXPECT_EQ(entry(provider.snapshot({}, context(false))).snapshot, emptyHomeWidgetSnapshot());
    EXPECT_EQ(entry(provider.timeline({}, context(false)).entries[0]).snapshot, emptyHomeWidgetSnapshot());
    // Over the 1 MiB cap: not read.
    writeSnapshot(container, std::string(kHomeWidgetSnapshotMaxBytes + 1, ' '));
    EXPECT_EQ(entry(provider.timeline({}, context(false)).entries[0]).snapshot, emptyHomeWidgetSnapshot());
}

}  // namespace
}  // namespace tavelo::test
