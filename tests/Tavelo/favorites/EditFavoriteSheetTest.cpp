/*
 * Runs the edit sheet's model without any UI, against a real favorites view model on test storage
 * and a fake audio engine. Most tests put a station into the favorites, open a model on a copy of
 * it, edit fields, then save or cancel. The outcome is read back from the favorites list, matched
 * by station id, and from what the fixture's callbacks recorded: close count, empty-form flags and
 * probe requests. An existing station must be in the favorites when it is saved, or the save is
 * refused. The last two tests need no fixture, as they call functions that work on plain values.
 */
#include "Tavelo/favorites/EditFavoriteSheetModel.h"

#include "FavoritesFakes.h"
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "tests/support/FakeAudioPlayerService.h"

#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using Strings = std::vector<std::string>;

// Tests pass std::nullopt as the source for a stream that belongs to the catalog; "user" marks one
// the user added to a catalog station.
FavoriteStationStream sourcedStream(std::string url, std::int64_t rank, std::optional<std::string> source = "manual") {
    FavoriteStationStream s;
    s.streamURL = std::move(url);
    s.streamRank = rank;
    s.source = std::move(source);
    return s;
}

// The id is whatever a new Station gets. Tests hand copies of one station to both the favorites
// and the sheet, so the ids match on lookup.
Station manual(std::string name, std::string url) {
    Station s;
    s.name = std::move(name);
    s.streamURL = std::move(url);
    return s;
}

// Holds copies, because the probe callback receives its arguments by reference and the tests
// inspect them after save() has returned.
struct ProbeCall {
    Uuid id;
    Strings urls;
    std::optional<std::string> preferred;
    bool manual = false;
};

class Editor : public ::testing::Test {
protected:
    // The members passed here are already built when this body runs. They are also declared before
    // favorites, so they are destroyed after it; keep that order when adding members.
    Editor() {
        favorites = FavoritesViewModel::create(test::favoritesOn(local, cloud, &center, catalog));
    }
    // The callbacks capture the fixture, so the returned model must not outlive the test body.
    // With isNew false, the station should already be in favorites if the test expects save() to
    // succeed.
    std::unique_ptr<EditFavoriteSheetModel> open(const Station& station, bool isNew) {
        EditFavoriteSheetModel::Dependencies d;
        d.favorites = favorites;
        // Read at call time, so a test can change engine->station between sheets and the next
        // question sees the new station.
        d.currentStation = [this] { return engine->station; };
        d.audio = [this] { return engine; };
        d.onClose = [this] { ++closes; };
        d.setEmpty = [this](bool empty) { emptyFlags.push_back(empty); };
        d.probe = [this](const Uuid& id, const Strings& urls, const std::optional<std::string>& preferred, bool m) {
            probes.push_back({id, urls, preferred, m});
        };
        return std::make_unique<EditFavoriteSheetModel>(station, isNew, std::move(d));
    }
    // Returns a copy, so later changes to the list do not affect it. A missing id uses ADD_FAILURE
    // because the fatal gtest assertions only work in functions returning void; the caller goes on
    // with a default Station.
    Station stored(const Uuid& id) const {
        for (const auto& s : favorites->list()) {
            if (s.id == id) return s;
        }
        ADD_FAILURE() << "not stored";
        return {};
    }

    rt::VirtualTime vt;
    rt::NotificationCenter center;
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    foundation::CloudKeyValueStore cloud{bus};
    test::MemoryKeyValueStore local;
    std::shared_ptr<test::FakeCatalogSearch> catalog = std::make_shared<test::FakeCatalogSearch>();
    std::shared_ptr<FavoritesViewModel> favorites;
    std::shared_ptr<testing::FakeAudioPlayerService> engine = std::make_shared<testing::FakeAudioPlayerService>();
    int closes = 0;
    std::vector<bool> emptyFlags;
    std::vector<ProbeCall> probes;
};

TEST_F(Editor, ANewEntryOpensBlank) {
    auto sheet = open(Station{}, true);
    EXPECT_EQ(sheet->title(), "Add Stream");
    // A manual station without a URL still gets one blank row to type into.
    EXPECT_EQ(sheet->streamURLs(), Strings{""});
    EXPECT_EQ(sheet->rowLabel(0), "Stream URL");
    EXPECT_FALSE(sheet->removeOffered());
    EXPECT_EQ(sheet->volumeText(), "100%");
    EXPECT_EQ(sheet->bufferText(), "Auto");
    EXPECT_EQ(sheet->attemptsText(), "Off");
    EXPECT_FALSE(sheet->showsWarmupDetails());
    EXPECT_FALSE(sheet->canSave());
    EXPECT_FALSE(sheet->autoShazam());
    EXPECT_FALSE(sheet->excludeFromHistory());
    EXPECT_EQ(sheet->warmupDelay(), 1.0);
    // Opening reports the empty state exactly once. After the edit only the last flag is checked,
    // so extra reports are allowed.
    EXPECT_EQ(emptyFlags, std::vector<bool>{true});
    sheet->setName("x");
    EXPECT_EQ(emptyFlags.back(), false);
}

TEST_F(Editor, CanSaveFollowsNameRowsAndKind) {
    auto sheet = open(Station{}, true);
    sheet->setName("   ");
    sheet->setStreamURL(0, "http://a");
    EXPECT_FALSE(sheet->canSave()) << "a name of spaces";
    sheet->setName("A");
    EXPECT_TRUE(sheet->canSave());
    // One blank row is enough to block saving, even though the first row is valid.
    sheet->addStreamURL();
    EXPECT_FALSE(sheet->canSave()) << "an empty second row";
    EXPECT_EQ(sheet->rowLabel(1), "Alternative Stream URL");
    EXPECT_TRUE(sheet->removeOffered());
    sheet->removeStreamURL(1);
    EXPECT_TRUE(sheet->canSave());
    sheet->removeStreamURL(0);  // the last row of a manual station stays
    EXPECT_EQ(sheet->streamURLs().size(), 1u);
    // An index past the end is ignored; it neither fails nor adds a row.
    sheet->setStreamURL(5, "ignored");
    EXPECT_EQ(sheet->streamURLs(), Strings{"http://a"});

    Station fromCatalog = manual("Cat", "http://cat");
    fromCatalog.fromCatalog = true;
    // Only the "user" stream becomes an editable row. The catalog's own stream stays out of the
    // list.
    fromCatalog.catalogStreams = std::vector<FavoriteStationStream>{sourcedStream("http://cat", 0, std::nullopt),
                                                                    sourcedStream("http://mine", 1, "user")};
    favorites->addFavorite(fromCatalog);
    auto catalogSheet = open(fromCatalog, false);
    EXPECT_EQ(catalogSheet->streamURLs(), Strings{"http://mine"});
    // Rows of a catalog station all carry the same label, unlike the "Alternative" label on a
    // manual station's second row. Its last row can be removed too.
    EXPECT_EQ(catalogSheet->rowLabel(0), "Stream URL");
    EXPECT_TRUE(catalogSheet->removeOffered());
    catalogSheet->addStreamURL();
    EXPECT_EQ(catalogSheet->rowLabel(1), "Stream URL");
    catalogSheet->removeStreamURL(1);
    catalogSheet->removeStreamURL(0);
    EXPECT_TRUE(catalogSheet->streamURLs().empty());
    EXPECT_TRUE(catalogSheet->canSave()) << "a catalog station with an empty list";
    EXPECT_FALSE(catalogSheet->isFormEmpty());
}

TEST_F(Editor, SavingANewManualStation) {
    auto sheet = open(Station{}, true);
    sheet->setName(" Radio A ");
    sheet->setStreamURL(0, " a ");
    // The rows are now " a ", "", "a", "b". The blank one blocks saving until it is removed, which
    // leaves a padded duplicate of "a" to be cleaned up by save().
    for (const char* url : {"", "a", "b"}) {
        sheet->addStreamURL();
        sheet->setStreamURL(sheet->streamURLs().size() - 1, url);
    }
    EXPECT_FALSE(sheet->canSave());
    sheet->removeStreamURL(1);
    ASSERT_TRUE(sheet->canSave());
    // A logo URL of spaces is saved as no logo at all.
    sheet->setFaviconURL(" ");
    ASSERT_TRUE(sheet->save());
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(favorites->list().size(), 1u);
    const Station s = favorites->list().front();
    EXPECT_EQ(s.name, "Radio A");
    EXPECT_EQ(s.streamURL, "a");
    ASSERT_TRUE(s.catalogStreams);
    // Three rows give two streams: " a " is trimmed to "a", the second "a" is dropped, and "b"
    // takes rank 1 with no gap.
    ASSERT_EQ(s.catalogStreams->size(), 2u);
    const auto& a = (*s.catalogStreams)[0];
    const auto& b = (*s.catalogStreams)[1];
    EXPECT_EQ(a.streamURL, "a");
    EXPECT_EQ(a.streamRank, 0);
    EXPECT_TRUE(a.isPrimary);
    EXPECT_TRUE(a.isSelected);
    EXPECT_EQ(a.source, std::optional<std::string>("manual"));
    EXPECT_EQ(b.streamURL, "b");
    EXPECT_EQ(b.streamRank, 1);
    EXPECT_FALSE(b.isPrimary || b.isSelected);
    EXPECT_FALSE(s.favicon);
    EXPECT_FALSE(s.volumeOffset);
    // These test for absence, not zero: untouched advanced settings leave the optionals empty.
    EXPECT_FALSE(s.wifiBuffer || s.warmupAttempts || s.warmupDelaySeconds || s.warmupCooldownMinutes);
    ASSERT_EQ(probes.size(), 1u);
    // The probe gets the trimmed rows with the duplicate still in, unlike the saved streams.
    EXPECT_EQ(probes[0].urls, (Strings{"a", "a", "b"}));
    EXPECT_EQ(probes[0].preferred, std::optional<std::string>("a"));
    EXPECT_TRUE(probes[0].manual);
}

// The selected stream b keeps its selection only while its URL is still entered and its recorded
// playable URL, if there is one, does not differ. Otherwise the selection moves to the first
// stream, a.
TEST_F(Editor, SelectionIsKeptOrMoved) {
    struct Case {
        const char* name;
        Strings entries;
        std::optional<std::string> playableOfB;
        std::string selected;
    };
    for (const Case& c : {Case{"kept", {"a", "b"}, std::nullopt, "b"},
                          Case{"b no longer entered", {"a", "c"}, std::nullopt, "a"},
                          Case{"probe recorded another URL", {"a", "b"}, "http://elsewhere", "a"}}) {
        Station s = manual("M", "a");
        auto a = sourcedStream("a", 0);
        a.isPrimary = true;
        auto b = sourcedStream("b", 1);
        b.isSelected = true;
        b.playableStreamURL = c.playableOfB;
        s.catalogStreams = std::vector<FavoriteStationStream>{a, b};
        favorites->setFavorites({s});
        auto sheet = open(s, false);
        // Works by index because the sheet opens with two rows, a then b by rank; a set on a
        // missing row would be ignored.
        for (std::size_t i = 0; i < c.entries.size(); ++i) sheet->setStreamURL(i, c.entries[i]);
        ASSERT_TRUE(sheet->save()) << c.name;
        const Station saved = stored(s.id);
        // Stays empty if no stream is selected, which then fails the comparison.
        std::string selected;
        for (const auto& st : *saved.catalogStreams) {
            if (st.isSelected) selected = st.streamURL;
        }
        EXPECT_EQ(selected, c.selected) << c.name;
        EXPECT_TRUE((*saved.catalogStreams)[0].isPrimary) << c.name;
    }
}

// The base station has a value in each field under test except the buffer, so a case can show a
// value being cleared as well as one being left alone.
TEST_F(Editor, AdvancedValuesOnSave) {
    struct Case {
        const char* name;
        std::function<void(EditFavoriteSheetModel&)> edit;
        std::function<void(const Station&)> check;
    };
    Station base = manual("M", "http://m");
    base.excludeFromHistory = true;
    base.autoShazam = true;
    base.warmupAttempts = 2;
    base.warmupDelaySeconds = 2.5;
    base.warmupCooldownMinutes = 5;
    base.volumeOffset = 0.4;
    // Typed volumes are cut down to whole percents, so 55.9 is stored as 0.55. Full volume is
    // stored as no offset.
    const std::vector<Case> cases{
        {"warm-up cleared at 0",
         [](auto& e) {
             // The delay is set first to show that zero attempts discards it too, along with the
             // cooldown already stored.
             e.setWarmupDelay(3);
             e.setWarmupAttempts(0);
         },
         [](const Station& s) { EXPECT_FALSE(s.warmupAttempts || s.warmupDelaySeconds || s.warmupCooldownMinutes); }},
        {"attempts 3, cooldown 0",
         [](auto& e) {
             e.setWarmupAttempts(3);
             // A cooldown of 0 is stored as absent, while the attempts and the delay are kept.
             e.setWarmupCooldown(0);
             e.setWarmupDelay(0.7);
         },
         [](const Station& s) {
             EXPECT_EQ(s.warmupAttempts, std::optional<std::int64_t>(3));
             EXPECT_EQ(s.warmupDelaySeconds, std::optional<double>(0.7));
             EXPECT_FALSE(s.warmupCooldownMinutes);
         }},
        {"volume 100", [](auto& e) { e.setVolumePercent(100); },
         [](const Station& s) { EXPECT_FALSE(s.volumeOffset); }},
        {"volume 55", [](auto& e) { e.setVolumePercent(55.9); },
         [](const Station& s) { EXPECT_EQ(s.volumeOffset, std::optional<double>(0.55)); }},
        {"toggles off",
         [](auto& e) {
             e.setExcludeFromHistory(false);
             // Off is saved as an empty optional: a stored false would still count as present in
             // the check below and fail it.
             e.setAutoShazam(false);
         },
         [](const Station& s) { EXPECT_FALSE(s.excludeFromHistory || s.autoShazam); }},
        {"auto recognition on", [](auto& e) { e.setBufferSeconds(12.8); },
         [](const Station& s) {
             // This case never touches the toggle, so the value from base must survive. The buffer
             // of 12.8 seconds is cut to 12.
             EXPECT_EQ(s.autoShazam, std::optional<bool>(true));
             EXPECT_EQ(s.wifiBuffer, std::optional<std::int64_t>(12));
         }},
    };
    for (const auto& c : cases) {
        // Replaces the whole list, so no case sees what the previous one saved.
        favorites->setFavorites({base});
        auto sheet = open(base, false);
        c.edit(*sheet);
        ASSERT_TRUE(sheet->save()) << c.name;
        SCOPED_TRACE(c.name);
        c.check(stored(base.id));
    }
}

TEST_F(Editor, SeededValuesAndTexts) {
    struct Case {
        std::optional<double> offset;
        double percent;
    };
    // Stored offsets are rounded, halves upward: 0.125 is 12.5 percent and shows as 13, where
    // cutting off would give 12. A missing offset means 100.
    for (const Case& c : {Case{0.125, 13}, Case{0.375, 38}, Case{std::nullopt, 100}}) {
        Station s = manual("M", "u");
        s.volumeOffset = c.offset;
        EXPECT_EQ(open(s, false)->volumePercent(), c.percent);
    }
    Station s = manual("M", "u");
    s.wifiBuffer = 7;
    s.warmupAttempts = 3;
    s.warmupDelaySeconds = 0.25;
    s.warmupCooldownMinutes = 4;
    s.volumeOffset = 0.999;
    auto sheet = open(s, false);
    EXPECT_EQ(sheet->bufferText(), "7s");
    EXPECT_EQ(sheet->attemptsText(), "3×");
    // One decimal is shown. 0.25 lies exactly between two values and comes out as 0.2.
    EXPECT_EQ(sheet->delayText(), "0.2s");
    EXPECT_EQ(sheet->cooldownText(), "4 min");
    EXPECT_EQ(sheet->volumeText(), "100%");
    EXPECT_TRUE(sheet->showsWarmupDetails());
    sheet->setWarmupCooldown(0);
    EXPECT_EQ(sheet->cooldownText(), "Off");
}

TEST_F(Editor, CatalogStationKeepsNameURLAndLogo) {
    Station s = manual("Catalog One", "http://cat/one");
    s.fromCatalog = true;
    s.favicon = "http://cat/logo.png";
    s.catalogStreams = std::vector<FavoriteStationStream>{sourcedStream("http://cat/one", 0, std::nullopt)};
    (*s.catalogStreams)[0].isSelected = true;
    favorites->setFavorites({s});
    auto sheet = open(s, false);
    sheet->setName("typed");  // not shown for a catalog station; never saved
    sheet->setFaviconURL("http://other/logo.png");
    // The sheet opens with no rows here, because the only stream is the catalog's, so a row must
    // be added before index 0 can be set.
    sheet->addStreamURL();
    sheet->setStreamURL(0, "http://mine");
    ASSERT_TRUE(sheet->save());
    const Station saved = stored(s.id);
    EXPECT_EQ(saved.name, "Catalog One");
    EXPECT_EQ(saved.streamURL, "http://cat/one");
    EXPECT_EQ(saved.favicon, s.favicon);
    // Expects the same result as the shared merge function, so this pins that save() agrees with
    // it, not the details of the merge.
    EXPECT_EQ(saved.catalogStreams, FavoritesStationChangeCoordinator::applyUserStreamURLs({"http://mine"}, s));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_FALSE(probes[0].manual);
}

TEST_F(Editor, MatchingStreamAndTheStoredCopy) {
    Station s = manual("M", "http://a");
    auto a = sourcedStream("http://a", 0);
    a.codec = "mp3";
    a.bitrate = 128;
    auto b = sourcedStream("http://b", 1);
    // The spaces are deliberate: row 2 below must match this URL once it is trimmed.
    b.playableStreamURL = " http://b-final ";
    s.catalogStreams = std::vector<FavoriteStationStream>{a, b};
    favorites->setFavorites({s});
    auto sheet = open(s, false);
    int changes = 0;
    auto connection = sheet->changed.connect([&] { ++changes; });
    sheet->addStreamURL();
    sheet->setStreamURL(2, "http://b-final");
    EXPECT_EQ(sheet->matchingStream(0)->streamURL, "http://a");
    // Row 2 equals no stream's own URL, so it is matched through the playable URL of b. A row that
    // does not exist gives no match.
    EXPECT_EQ(sheet->matchingStream(2)->streamURL, "http://b");
    EXPECT_FALSE(sheet->matchingStream(9));
    // The stored copy changes while the sheet is open: the details follow, the fields do not.
    Station probed = s;
    (*probed.catalogStreams)[0].bitrate = 320;
    probed.name = "Renamed";
    // Drops the notifications caused by the edits above, so only the change to the stored copy is
    // counted.
    changes = 0;
    favorites->setFavorites({probed});
    EXPECT_GE(changes, 1);
    EXPECT_EQ(sheet->matchingStream(0)->bitrate, std::optional<std::int64_t>(320));
    EXPECT_EQ(sheet->name(), "M");
}

TEST_F(Editor, SavingARemovedFavoriteStaysOpen) {
    Station s = manual("Gone", "http://g");
    favorites->setFavorites({s});
    auto sheet = open(s, false);
    favorites->setFavorites({});
    // The save must not bring the removed station back: it returns false, sets the error text,
    // starts no probe and leaves closing to cancel().
    EXPECT_FALSE(sheet->save());
    EXPECT_EQ(sheet->errorText(), std::optional<std::string>(EditFavoriteSheetModel::kRemovedMessage));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(probes.empty());
    EXPECT_TRUE(favorites->list().empty());
    sheet->cancel();
    EXPECT_EQ(closes, 1);
}

TEST_F(Editor, VolumePreviewOnlyForTheEditedStation) {
    Station s = manual("Edited", "http://e");
    favorites->setFavorites({s});
    // With a different station playing, neither the volume change nor the cancel may reach the
    // engine.
    engine->station = manual("Other", "http://o");
    auto sheet = open(s, false);
    sheet->setVolumePercent(40);
    sheet->cancel();
    EXPECT_TRUE(engine->calls.empty()) << "another station plays";

    engine->station = s;
    auto second = open(s, false);
    second->setVolumePercent(50.7);
    second->setVolumePercent(100);
    // The preview cuts 50.7 to 50 percent. Full volume is sent as an explicit 1.0, although saving
    // it would store no offset.
    EXPECT_EQ(engine->calls, (Strings{"previewVolumeOffset 0.500000", "previewVolumeOffset 1.000000"}));
    engine->calls.clear();
    second->cancel();
    // Closing the sheet ends the preview with a call that carries no offset; the save below ends
    // it the same way.
    EXPECT_EQ(engine->calls, Strings{"previewVolumeOffset -"});

    engine->calls.clear();
    auto third = open(s, false);
    third->setVolumePercent(30);
    ASSERT_TRUE(third->save());
    // The saved offset reaches the engine through the player, not the sheet.
    EXPECT_EQ(engine->calls, (Strings{"previewVolumeOffset 0.300000", "previewVolumeOffset -"}));
}

TEST(InitialStreamURLs, ByKindAndOrder) {
    Station catalogOnly = manual("C", "http://c");
    catalogOnly.fromCatalog = true;
    catalogOnly.catalogStreams = std::vector<FavoriteStationStream>{sourcedStream("http://c", 0, std::nullopt)};
    EXPECT_TRUE(EditFavoriteSheetModel::initialStreamURLs(catalogOnly).empty());

    // Without a stream list, the station's own URL becomes the single row.
    EXPECT_EQ(EditFavoriteSheetModel::initialStreamURLs(manual("P", "http://plain")), Strings{"http://plain"});

    Station ranked = manual("R", "http://x");
    // Rank decides first. Within rank 1 the number in the URL is compared as a number, so 2 comes
    // before 10, where a plain text comparison would put 10 first.
    ranked.catalogStreams = std::vector<FavoriteStationStream>{sourcedStream("http://s/9", 2), sourcedStream("http://s/10", 1),
                                                               sourcedStream("http://s/2", 1)};
    EXPECT_EQ(EditFavoriteSheetModel::initialStreamURLs(ranked), (Strings{"http://s/2", "http://s/10", "http://s/9"}));
}

TEST(StreamDetails, LineOrderAndWarning) {
    auto s = sourcedStream("http://u", 0, "user");
    // An explicit false brings the warning and its text. Once the value is reset below, the result
    // is unknown and no warning is given.
    s.playable = false;
    s.redirectedFrom = "http://before";
    s.codec = "aac";
    const auto line = streamDetailsLine(s);
    EXPECT_TRUE(line.userSource);
    EXPECT_EQ(line.detailText, "AAC · May not play");
    EXPECT_TRUE(line.redirected);
    EXPECT_TRUE(line.warning);
    s.playable.reset();
    // Only "user" counts as a user source; "manual" does not.
    s.source = "manual";
    s.redirectedFrom.reset();
    const auto plain = streamDetailsLine(s);
    EXPECT_FALSE(plain.userSource || plain.redirected || plain.warning);
}

}  // namespace
}  // namespace tavelo
