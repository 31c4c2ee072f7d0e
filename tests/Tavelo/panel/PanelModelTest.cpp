/*
 * Checks the values and commands behind the panel without drawing anything. Toolbar slots, tab
 * strip, player bar, stream menu, station rows and service links come from free functions, mostly
 * tested with tables of inputs and expected results. PanelModel carries state, so its fixture puts
 * it on top of an in-memory favorites list and records what it asks of its hooks. Those logs let
 * the tests compare the order of calls as well as their number.
 */
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/PlayerBarModel.h"
#include "Tavelo/ui/ServiceLink.h"
#include "Tavelo/ui/StationListModels.h"

#include "FavoritesFakes.h"
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/metadata/SongServiceLinks.h"
#include "tests/support/FakeAudioPlayerService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdlib>

namespace tavelo {
namespace {

// The random id makes two stations differ even with equal names and URLs, so a test that wants a
// match by id has to copy it.
Station station(const std::string& name, const std::string& url = "http://127.0.0.1/s") {
    Station s;
    s.id = Uuid::random();
    s.name = name;
    s.streamURL = url;
    return s;
}

FavoriteStationStream stream(const std::string& url, std::int64_t rank) {
    FavoriteStationStream s;
    s.streamURL = url;
    s.streamRank = rank;
    return s;
}

// Holds the stores below the favorites and the logs that the panel's hooks write to. A panel from
// makePanel must not outlive the fixture, because its hooks capture it.
class Panel : public ::testing::Test {
protected:
    std::shared_ptr<FavoritesViewModel> makeFavorites() {
        return FavoritesViewModel::create(test::favoritesOn(local, cloud, &center));
    }
    PanelModel makePanel() {
        PanelModel::Hooks h;
        // The notification hooks append to one shared list, which keeps their order relative to
        // each other; playback commands go to a list of their own.
        h.panelDidOpen = [this] { events.push_back("panelDidOpen"); };
        h.scheduleCheck = [this] { events.push_back("scheduleCheck"); };
        h.requestHistoryRefresh = [this] { events.push_back("historyRefresh"); };
        // Read when the panel asks, so a test can change recentContext after the panel has been
        // built.
        h.isRecentContextActive = [this] { return recentContext; };
        h.switchContextToFavorites = [this] { events.push_back("context favorites"); };
        h.execute = [this](const PlaybackCommand& c) { commands.push_back(c); };
        return PanelModel(favorites, std::move(h));
    }

    rt::VirtualTime vt;
    rt::NotificationCenter center;
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    foundation::CloudKeyValueStore cloud{bus};
    test::MemoryKeyValueStore local;
    // Built by a member function that uses the local store, the cloud store and the notification
    // center, so it has to be declared after all three.
    std::shared_ptr<FavoritesViewModel> favorites = makeFavorites();
    std::vector<std::string> events;
    std::vector<PlaybackCommand> commands;
    bool recentContext = false;
};

TEST(PanelToolbar, SlotsFollowTabAndEditor) {
    using S = ToolbarSlot;
    struct Case {
        MacPanelTab tab;
        bool editorOpen, formEmpty, hasFavorites;
        ToolbarSlots slots;
    };
    // On the favorites tab the first slot depends on the editor: open with a filled form it gives
    // way to clear26, otherwise it is the add button. Edit mode needs a closed editor and at least
    // one favorite. The history tab shows refresh even with the editor open.
    const std::vector<Case> cases{
        {MacPanelTab::favorites, false, true, true, {S::addStream, S::editMode}},
        {MacPanelTab::favorites, false, true, false, {S::addStream, S::clear18}},
        {MacPanelTab::favorites, true, true, true, {S::addStream, S::clear18}},
        {MacPanelTab::favorites, true, false, true, {S::clear26, S::clear18}},
        {MacPanelTab::history, true, false, true, {S::refresh, S::clear18}},
        {MacPanelTab::catalog, false, true, true, {S::clear26, S::clear18}},
        {MacPanelTab::recent, false, true, true, {S::clear26, S::clear18}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(toolbarSlots(c.tab, c.editorOpen, c.formEmpty, c.hasFavorites), c.slots) << i;
    }
}

TEST(PanelToolbar, TabStripNarrowsWithMoreTabs) {
    struct Case {
        bool recent, history;
        std::vector<std::string> titles;
        double width, font, strip;
    };
    // The strip is the segments plus 2 for each gap and each end: two tabs give 2 * 70 + 6 = 146,
    // three give 3 * 62 + 8 = 194 and four give 4 * 54 + 10 = 226.
    const std::vector<Case> cases{
        {false, false, {"Favorites", "Catalog"}, 70, 12, 146},
        {true, false, {"Favorites", "Recent", "Catalog"}, 62, 11.5, 194},
        {false, true, {"Favorites", "History", "Catalog"}, 62, 11.5, 194},
        {true, true, {"Favorites", "Recent", "History", "Catalog"}, 54, 10.5, 226},
    };
    for (const auto& c : cases) {
        const auto tabs = visiblePanelTabs(c.recent, c.history);
        std::vector<std::string> titles;
        for (auto t : tabs) titles.push_back(tabTitle(t));
        EXPECT_EQ(titles, c.titles);
        const auto m = tabStripMetrics(tabs.size());
        EXPECT_EQ(m.segmentWidth, c.width);
        EXPECT_EQ(m.fontSize, c.font);
        EXPECT_EQ(m.stripWidth, c.strip);
    }
}

TEST_F(Panel, EditorStatesAndContent) {
    PanelModel panel = makePanel();
    EXPECT_EQ(panel.content(), PanelContent::favorites);
    panel.toggleNewStationEditor();
    ASSERT_TRUE(panel.editingStation());
    EXPECT_TRUE(panel.editingIsNew());
    EXPECT_TRUE(panel.editingStation()->name.empty());
    // The editor has a key of its own, apart from those of the tabs; the catalog tab gives 1
    // further down.
    EXPECT_EQ(panel.contentAnimationKey(), 99);
    // With the form still empty the first slot would be the add button, as the table above shows.
    panel.setEditFormIsEmpty(false);
    EXPECT_EQ(panel.slots().first, ToolbarSlot::clear26);
    panel.selectTab(MacPanelTab::catalog);  // the editor stays on a tab change
    EXPECT_EQ(panel.content(), PanelContent::editor);
    panel.setEditFormIsEmpty(true);
    panel.toggleNewStationEditor();  // closes the empty editor
    EXPECT_FALSE(panel.editingStation());
    EXPECT_EQ(panel.content(), PanelContent::catalog);
    EXPECT_EQ(panel.contentAnimationKey(), 1);
    panel.beginEditing(station("Edited"));
    EXPECT_FALSE(panel.editingIsNew());
    // An existing station fills the form: no add button until it is emptied.
    panel.selectTab(MacPanelTab::favorites);
    EXPECT_FALSE(panel.editFormIsEmpty());
    // On the catalog tab this slot is clear26 whatever the form holds, so the switch to favorites
    // is what makes the check tell something.
    EXPECT_EQ(panel.slots().first, ToolbarSlot::clear26);
    panel.closeEditor();
    EXPECT_FALSE(panel.editingStation());
    // Closing resets the form state too. A stale filled state would otherwise carry over from the
    // station that was being edited.
    EXPECT_TRUE(panel.editFormIsEmpty());
}

TEST_F(Panel, ShowAndTabChangesReachHandoffAndCatalog) {
    PanelModel panel = makePanel();
    panel.shown();
    // One showing reports the opening twice before it schedules the check, and comparing whole
    // lists makes both the count and the order part of the rule.
    EXPECT_EQ(events, (std::vector<std::string>{"panelDidOpen", "panelDidOpen", "scheduleCheck"}));
    events.clear();
    panel.selectTab(MacPanelTab::catalog);
    panel.selectTab(MacPanelTab::catalog);  // the same tab again changes nothing
    EXPECT_EQ(events, (std::vector<std::string>{"panelDidOpen", "scheduleCheck"}));
}

TEST_F(Panel, TurningTabsOffFallsBackToFavorites) {
    PanelModel panel = makePanel();
    // Makes both optional tabs visible first, so that the test can move to them before turning
    // them off.
    panel.setTabVisibility(true, true);
    panel.selectTab(MacPanelTab::history);
    panel.historyEnabledChanged(false);
    EXPECT_EQ(panel.activeTab(), MacPanelTab::favorites);

    panel.selectTab(MacPanelTab::recent);
    panel.historyEnabledChanged(true);
    EXPECT_EQ(panel.activeTab(), MacPanelTab::recent);  // another tab stays
    recentContext = true;
    // The tab changes above may have logged events, and the check below reads the first entry.
    events.clear();
    panel.recentEnabledChanged(false);
    EXPECT_EQ(panel.activeTab(), MacPanelTab::favorites);
    // Leaving the recent tab is not enough while playback uses the recent context: the context has
    // to go to favorites as well, and ahead of any other event.
    EXPECT_EQ(events.front(), "context favorites");
}

TEST_F(Panel, FavoritesCommands) {
    const Station a = station("A", "http://127.0.0.1/a"), b = station("B", "http://127.0.0.1/b");
    favorites->setFavorites({a, b});
    PanelModel panel = makePanel();
    panel.playFavorite(b);
    ASSERT_EQ(commands.size(), 1u);
    // Refers into the vector, so no further command may be recorded while this reference is in
    // use.
    const PlaybackCommand& c = commands[0];
    EXPECT_EQ(c.source, PlaybackCommandSource::userInterface);
    ASSERT_TRUE(c.action.station());
    EXPECT_EQ(c.action.station()->id, b.id);
    EXPECT_EQ(c.context.activeContext(), ActiveContext::favorites);
    EXPECT_FALSE(c.force);
    // Picking a favorite asks for a restart if that station is already the current one, while
    // force stays off.
    EXPECT_EQ(c.currentBehavior, CurrentStationSelectionBehavior::restartPlayback);
    EXPECT_FALSE(c.openPlayer);

    panel.moveFavoriteUp(a);  // first: nothing
    panel.moveFavoriteDown(b);  // last: nothing
    EXPECT_EQ(favorites->list()[0].id, a.id);
    // Built once, while b is still second, and used for all the actions below. The entries
    // therefore have to work on the list as it is when they run.
    auto menu = panel.favoriteContextMenu(b);
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_EQ(menu[2].title, "Move Up");
    menu[2].action();
    EXPECT_EQ(favorites->list()[0].id, b.id);
    EXPECT_TRUE(menu[5].destructive);
    menu[5].action();
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].id, a.id);
    // By now b has left the favorites, yet its menu entry still opens the editor for it, so the
    // entry does not depend on finding b in the list.
    menu[0].action();
    EXPECT_EQ(panel.editingStation()->id, b.id);
}

TEST(PlayerBar, ValuesFromPlayerAndFavorites) {
    Station current = station("Radio One", "http://127.0.0.1/one");
    current.favicon = "http://127.0.0.1/logo.png";
    // With no current station the bar shows the app's name and turns off both adding and playing.
    PlayerBarInputs in;
    EXPECT_EQ(playerBarValues(in, {}).firstLine, "Tavelo");
    EXPECT_EQ(playerBarValues(in, {}).titleTooltip, "Tavelo");
    EXPECT_FALSE(playerBarValues(in, {}).canAddToFavorites);
    EXPECT_FALSE(playerBarValues(in, {}).playEnabled);

    in.currentStation = current;
    struct Case {
        std::optional<std::string> artist, title, text, tooltip;
    };
    // The title decides whether there is a text: a title alone is shown as it is, while an artist
    // alone gives none, and the tooltip then shrinks to the station name.
    const std::vector<Case> cases{
        {"Artist", "Song", "Artist - Song", "Radio One\nArtist - Song"},
        {std::nullopt, "Song", "Song", "Radio One\nSong"},
        {"Artist", std::nullopt, std::nullopt, "Radio One"},
    };
    for (const auto& c : cases) {
        in.artist = c.artist;
        in.title = c.title;
        const auto v = playerBarValues(in, {});
        EXPECT_EQ(v.nowPlayingText, c.text);
        EXPECT_EQ(v.titleTooltip, c.tooltip);
    }
    EXPECT_EQ(playerBarValues(in, {}).artworkKey, "http://127.0.0.1/logo.png");
    // Album artwork takes the place of the station's favicon, which stays set on the station.
    in.albumArtworkURL = "http://127.0.0.1/art.jpg";
    EXPECT_EQ(playerBarValues(in, {}).artworkKey, "http://127.0.0.1/art.jpg");

    // Add button: empty list, same id, same stream URL.
    EXPECT_TRUE(playerBarValues(in, {}).canAddToFavorites);
    // Has a random id of its own, so the shared stream URL is what blocks adding.
    Station sameURL = station("Other", current.streamURL);
    EXPECT_FALSE(playerBarValues(in, {sameURL}).canAddToFavorites);
    Station sameID = station("Renamed", "http://127.0.0.1/x");
    // The name and the URL differ from the current station, which leaves the id as the sole match.
    sameID.id = current.id;
    EXPECT_FALSE(playerBarValues(in, {sameID}).canAddToFavorites);
    EXPECT_TRUE(playerBarValues(in, {station("Else", "http://127.0.0.1/else")}).canAddToFavorites);

    // The picker: a favorite with several streams wins over the station's own.
    EXPECT_FALSE(playerBarValues(in, {}).streamPickerStation);
    in.currentStation->catalogStreams = std::vector{stream("http://127.0.0.1/1", 0), stream("http://127.0.0.1/2", 1)};
    EXPECT_EQ(playerBarValues(in, {}).streamPickerStation->name, "Radio One");
    // The favorite matches by id and has three streams, so it beats the current station even
    // though that one has two.
    sameID.catalogStreams = std::vector{stream("a", 0), stream("b", 1), stream("c", 2)};
    EXPECT_EQ(playerBarValues(in, {sameID}).streamPickerStation->name, "Renamed");
    // One stream leaves nothing to pick from, so the favorite drops out and the current station's
    // own two streams are used again.
    sameID.catalogStreams = std::vector{stream("a", 0)};
    EXPECT_EQ(playerBarValues(in, {sameID}).streamPickerStation->name, "Radio One");
}

TEST(PlayerBar, SymbolsPerPhaseVolumeAndRecognition) {
    // An empty name means no symbol, which holds for starting, buffering and recovering.
    const std::vector<std::pair<PlaybackPhase, std::string>> phases{
        {PlaybackPhase::stopped, "play.fill"},  {PlaybackPhase::loaded, "play.fill"},
        {PlaybackPhase::starting, ""},          {PlaybackPhase::buffering, ""},
        {PlaybackPhase::recovering, ""},        {PlaybackPhase::playing, "pause.fill"},
        {PlaybackPhase::failed, "play.fill"}};
    for (const auto& [phase, symbol] : phases) EXPECT_EQ(playSymbolName(phase), symbol);
    // The boundary values belong to the louder side: 0.33 already gives two waves and 0.66 already
    // three.
    const std::vector<std::pair<double, std::string>> volumes{
        {0, "speaker.slash.fill"},     {0.2, "speaker.wave.1.fill"}, {0.33, "speaker.wave.2.fill"},
        {0.66, "speaker.wave.3.fill"}, {1.0, "speaker.wave.3.fill"}};
    for (const auto& [volume, symbol] : volumes) EXPECT_EQ(volumeSymbolName(volume), symbol) << volume;

    struct Case {
        bool autoRec, manual, recognizing, failed, success, ready;
        std::string symbol, tint;
        bool enabled;
        bool available = true;
    };
    // Several flags can be set at once, so the rows also fix which one wins. Automatic recognition
    // hides a failure and disables the button. Manual recognition stays blue despite a failure,
    // while a running one turns red. When idle, the button needs both readiness and an available
    // catalog, as the last two rows show.
    const std::vector<Case> cases{
        {true, false, false, true, false, false, "shazam.logo.fill", "green", false},
        {false, true, false, true, false, false, "shazam.logo.fill", "blue", true},
        {false, false, true, false, false, false, "shazam.logo.fill", "blue", true},
        {false, false, true, true, false, false, "shazam.logo.fill", "red", true},
        {false, false, false, false, true, true, "checkmark.circle.fill", "green", true},
        {false, false, false, true, false, true, "shazam.logo", "red", true},
        {false, false, false, false, false, false, "shazam.logo", "primary", false},
        // Heard, but no song catalog: not ready.
        {false, false, false, false, false, true, "shazam.logo", "primary", false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Fresh inputs for each row, so no flag carries over from the one before.
        PlayerBarInputs in;
        in.usesAutoRecognition = c.autoRec;
        in.manualRecognitionActive = c.manual;
        in.recognizing = c.recognizing;
        in.recognitionFailed = c.failed;
        in.recognitionSuccess = c.success;
        in.recognitionReady = c.ready;
        in.recognitionAvailable = c.available;
        const auto v = playerBarValues(in, {});
        EXPECT_EQ(v.recognitionSymbol, c.symbol) << i;
        EXPECT_EQ(v.recognitionTint, c.tint) << i;
        EXPECT_EQ(v.recognitionEnabled, c.enabled) << i;
    }
    const auto toggle = togglePlaybackCommand();
    EXPECT_EQ(toggle.action.kind(), PlaybackCommandAction::Kind::togglePlayPause);
    // Toggling keeps the playback context as it is, unlike playing a favorite, which sets it to
    // favorites.
    EXPECT_TRUE(toggle.context.isPreserve());
}

TEST(PlayerBar, VolumeIsStoredThenReappliedWithoutValue) {
    rt::VirtualTime vt;
    foundation::SettingsStore settings(std::filesystem::path(std::getenv("HOME")) / "volume.json");
    auto engine = std::make_shared<testing::FakeAudioPlayerService>();
    EXPECT_EQ(applyPlayerVolume(0.5, settings, engine), 0.5);
    EXPECT_EQ(settings.doubleValue("macPlayerVolume"), 0.5);
    // The engine gets a call but, as the test name says, no value of its own; the number itself is
    // checked in the settings and in the return value.
    EXPECT_EQ(engine->calls, std::vector<std::string>{"setVolume -"});
    // Comparisons with NaN are false, so plain clamping cannot be relied on to catch it. It
    // becomes full volume, while -2 is clamped to 0. Both calls also work without an engine.
    EXPECT_EQ(applyPlayerVolume(std::nan(""), settings, nullptr), 1.0);
    EXPECT_EQ(applyPlayerVolume(-2, settings, nullptr), 0.0);
}

TEST(StreamPicker, OrderTitlesAndEnabling) {
    // Given out of order on purpose. Rank comes first, and the tie at rank 1 goes to a9 before
    // a10, since the digits count as a number.
    std::vector<FavoriteStationStream> streams{stream("b", 2), stream("a10", 1), stream("a9", 1)};
    auto entries = streamMenuEntries(streams);
    ASSERT_EQ(entries.size(), 3u);
    // The id joins the position after sorting with the URL. It counts from 0, while the title
    // counts from 1.
    EXPECT_EQ(entries[0].id, "0:a9");
    EXPECT_EQ(entries[1].id, "1:a10");
    EXPECT_EQ(entries[2].id, "2:b");
    EXPECT_EQ(entries[0].title.substr(0, 3), "1. ");

    FavoriteStationStream mp3 = stream("http://127.0.0.1/x", 0);
    mp3.codec = "mp3";
    mp3.bitrate = 128;
    mp3.playable = false;
    mp3.source = "user";
    struct Case {
        std::optional<std::string> source;
        bool enabled;
    };
    // An unplayable stream can still be chosen if its source is user or manual; a catalog source
    // or none disables it.
    for (const auto& c : std::vector<Case>{{"user", true}, {"manual", true}, {"catalog", false}, {std::nullopt, false}}) {
        mp3.source = c.source;
        const auto e = streamMenuEntries({mp3})[0];
        EXPECT_EQ(e.enabled, c.enabled);
        // A manual stream is enabled like the user's own but does not count as added by the user.
        EXPECT_EQ(e.addedByUser, c.source == "user");
        // The mark at the end follows the playable flag, so enabled rows carry it too.
        EXPECT_EQ(e.title, "1. " + mp3.detailText() + " !");
        // The user's own stream carries the person symbol, saying so.
        const auto node = streamMenu({mp3}, {})[0];
        EXPECT_EQ(node.icon, c.source == "user" ? "person" : "");
        EXPECT_EQ(node.iconDescription, c.source == "user" ? "Added by you" : "");
    }
    FavoriteStationStream redirected = stream("http://127.0.0.1/r", 0);
    // Differs from the stream's URL by blanks alone, which must not count as a redirect.
    redirected.playableStreamURL = "  http://127.0.0.1/r ";
    EXPECT_FALSE(isStreamRedirected(redirected));
    // A recorded earlier URL is enough for a redirect, even though the two current URLs still
    // agree.
    redirected.redirectedFrom = "http://127.0.0.1/old";
    EXPECT_TRUE(isStreamRedirected(redirected));
    EXPECT_TRUE(streamMenuEntries({redirected})[0].title.ends_with(" →"));

    // Two streams with the same URL: each row hands back its own stream.
    FavoriteStationStream one = stream("http://127.0.0.1/same", 0), two = one;
    // The flag is the one difference between the copies, so it shows which of them the row hands
    // back. A lookup by URL could return the first.
    two.isSelected = true;
    std::vector<FavoriteStationStream> picked;
    auto menu = streamMenu({one, two}, [&](const FavoriteStationStream& s) { picked.push_back(s); });
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_TRUE(menu[1].checked);
    menu[1].action();
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_TRUE(picked[0].isSelected);
}

TEST(StationRow, MetricsPerCallerStreamAndSetting) {
    // A URL of blanks counts as having no stream.
    const Station withStream = station("S"), noStream = station("N", "  ");
    // The flags are positional. The cases below tell their effects apart: a missing stream dims
    // the favorites row but neither the edit row nor the catalog row.
    const StationRowFlags favoritesRow{true, true, true}, editRow{false, false, true}, recentRow{true, true, false},
        catalogRow{false, false, false};
    struct Case {
        const Station* s;
        StationRowFlags flags;
        bool showNowPlaying;
        int height, artwork, radius;
        bool title3;
        double opacity;
        std::optional<std::string> subtitle;
    };
    // Rows come in two sizes: 56 high with artwork 42 and radius 9, or 44 high with artwork 32 and
    // radius 7 and the larger title. A favorites row is tall whenever now-playing is on, even
    // without a subtitle. A catalog row is short until the missing-stream text needs a second
    // line.
    const std::vector<Case> cases{
        {&withStream, favoritesRow, true, 56, 42, 9, false, 1.0, std::nullopt},
        {&withStream, favoritesRow, false, 44, 32, 7, true, 1.0, std::nullopt},
        {&noStream, favoritesRow, true, 56, 42, 9, false, 0.45, "Stream not found"},
        {&noStream, editRow, true, 56, 42, 9, false, 1.0, "Stream not found"},
        {&withStream, recentRow, true, 44, 32, 7, true, 1.0, std::nullopt},
        {&withStream, catalogRow, true, 44, 32, 7, true, 1.0, std::nullopt},
        {&noStream, catalogRow, true, 56, 42, 9, false, 1.0, "Stream not found"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // No current station is passed, so neither highlight nor now-playing line can affect these
        // rows.
        const auto m = stationRowMetrics(*c.s, c.flags, c.showNowPlaying, std::nullopt, false, std::nullopt, std::nullopt);
        EXPECT_EQ(m.rowHeight, c.height) << i;
        EXPECT_EQ(m.artworkSize, c.artwork) << i;
        EXPECT_EQ(m.artworkCornerRadius, c.radius) << i;
        EXPECT_EQ(m.titleIsTitle3, c.title3) << i;
        EXPECT_EQ(m.rowOpacity, c.opacity) << i;
        EXPECT_EQ(m.subtitle, c.subtitle) << i;
    }
    // The current station: tint and colours per scheme; the line per artist and title.
    const auto light = stationRowMetrics(withStream, favoritesRow, true, withStream, false, "A", "T");
    const auto dark = stationRowMetrics(withStream, favoritesRow, true, withStream, true, std::nullopt, "T");
    // The light scheme uses the stronger tint and leaves the title alone; the dark one uses a
    // weaker tint and colours the title.
    EXPECT_EQ(light.highlightOpacity, 0.32);
    EXPECT_EQ(dark.highlightOpacity, 0.18);
    EXPECT_FALSE(light.accentTitle);
    EXPECT_TRUE(dark.accentTitle);
    EXPECT_EQ(light.subtitle, "A - T");
    EXPECT_EQ(dark.subtitle, "T");
    // The edit row is not highlighted, even for the current station.
    EXPECT_EQ(stationRowMetrics(withStream, editRow, true, withStream, true, "", "T").highlightOpacity, 0);
    // An empty artist is not the same as an absent one: it keeps the separator, giving " - T",
    // where an absent artist gives "T". An empty title gives no line at all.
    EXPECT_EQ(stationRowNowPlayingLine(withStream, withStream, "", "T"), " - T");
    EXPECT_EQ(stationRowNowPlayingLine(withStream, withStream, "A", ""), std::nullopt);
}

TEST(ArtworkPopover, PrimaryServiceLink) {
    int asked = 0;
    auto installed = [&](bool yes) {
        // The counter is captured by reference to count the questions. The answer is captured by
        // value, because the parameter is gone by the time the function is called.
        return std::function<bool()>([&asked, yes] {
            ++asked;
            return yes;
        });
    };
    const std::optional<std::string> apple = "https://music.apple.com/x", spotify = "https://open.spotify.com/x";
    EXPECT_EQ(primaryServiceLink("spotify", apple, spotify, installed(true))->label, "Spotify");
    // Preferring Spotify is not enough. Without the app, or without a Spotify link as in the next
    // check, the Apple Music link is used instead.
    EXPECT_EQ(primaryServiceLink("spotify", apple, spotify, installed(false))->label, "Apple Music");
    EXPECT_EQ(primaryServiceLink("spotify", apple, std::nullopt, installed(true))->url, *apple);
    EXPECT_FALSE(primaryServiceLink("spotify", std::nullopt, std::nullopt, installed(true)));
    asked = 0;
    EXPECT_EQ(primaryServiceLink("appleMusic", apple, spotify, installed(true))->label, "Apple Music");
    // With Apple Music preferred, the result does not depend on whether Spotify is installed, so
    // the question must not be asked.
    EXPECT_EQ(asked, 0);
}

TEST(ArtworkPopover, SpotifyLeadsOnlyWhenTheDesktopHasItsHandler) {
    const std::optional<std::string> apple = "https://music.apple.com/x", spotify = "https://open.spotify.com/x";
    const std::function<bool()> installed = [] { return SongServiceLinks::isSpotifyInstalled(); };
    ::setenv("XDG_DATA_DIRS", (std::string(std::getenv("HOME")) + "/no-system-data").c_str(), 1);
    // The data folders now point to a place below HOME, so a Spotify handler installed on the
    // machine running the tests does not count.
    EXPECT_EQ(primaryServiceLink("spotify", apple, spotify, installed)->label, "Apple Music");
    // The test run has to set this variable, since a path cannot be built from a null pointer.
    const auto config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME"));
    std::filesystem::create_directories(config);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next question reads it.
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/spotify=spotify.desktop\n";
    // Same arguments as before, but a different answer is expected, so the earlier result must not
    // be remembered.
    const auto link = primaryServiceLink("spotify", apple, spotify, installed);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->label, "Spotify");
    EXPECT_EQ(link->url, *spotify);
    EXPECT_TRUE(link->spotify);
}

}  // namespace
}  // namespace tavelo
