/*
 * Checks backups from the sealed bytes up to the restored favorites. A backup is a JSON document,
 * compressed with LZFSE and sealed in a container; the tests make one through the export or build
 * the document by hand, then pass it to the restore. Export and restore use separate caches and
 * settings stores, so whatever turns up on the target side has travelled through the file. Both
 * are coroutines driven by a virtual clock, and the restore also waits for a worker thread. Limits
 * in the restore environment are lowered where a test needs a refusal.
 */
#include "Tavelo/favorites/BackupService.h"

#include "FavoritesFakes.h"
#include "Tavelo/favorites/EditFavoriteSheetModel.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/ManualStationStreamBuilder.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/JsonCoding.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/StringHelpers.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/foundation/Base64.h"
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/image/Image.h"
#include "Platform/log/Logger.h"
#include "Platform/net/ParsedURL.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace tavelo {
namespace {

using Bytes = BackupService::Bytes;
using Kind = BackupService::RestoreError::Kind;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Compressed but not sealed, a form the restore accepts as well.
Bytes compressed(std::string_view text) { return compression::lzfseEncode(bytesOf(text)).bytes; }

// Goes from a document straight to a file, without the export, so a test can choose versions and
// records freely. It expects sealing to succeed, since the result is dereferenced unchecked.
Bytes sealedDocument(const Backup& backup) { return *BackupService::fileOf(backup); }

Bytes pngLogo() {
    auto canvas = image::Image::transparentCanvas(4, 4);
    return *canvas->encode("PNG");
}

// The id is filled in because decoding a station without a valid one throws. Fields not set here
// stay at their defaults, and tests add logos, streams or settings as they need them.
StationBackup record(std::string name, std::string url) {
    StationBackup r;
    r.id = Uuid::random();
    r.name = std::move(name);
    r.streamURL = std::move(url);
    return r;
}

// The station list and the environment are parameters by value, so the coroutine frame owns them
// across the suspension. The two pointers refer to the caller's variables, which must outlive the
// task. The flag is written after the result, so a caller that sees it true can read the result.
rt::Task runExport(std::vector<Station> favorites, BackupEnvironment env, std::optional<Bytes>* out, bool* done) {
    auto bytes = co_await BackupService::exportBackup(std::move(favorites), env);
    *out = std::move(bytes);
    *done = true;
}

rt::Task runRestore(Bytes file, std::shared_ptr<StationSearchServiceProtocol> catalog, BackupEnvironment env,
                    BackupService::RestoreResult* out, bool* done) {
    auto result = co_await BackupService::restore(std::move(file), catalog, env);
    *out = std::move(result);
    *done = true;
}

// Holds two profiles, a source to export from and a target to restore into, each with its own
// image cache and settings file in the test's folder.
class BackupFiles : public ::testing::Test {
protected:
    // Each test gets its own folder, made before the caches and stores below use it.
    static std::filesystem::path makeFolder() {
        // Counts up within the process, so tests that share one run get different folders:
        // backup-test-1, then backup-test-2.
        static int serial = 0;
        auto path = foundation::xdg::cacheHome() / ("backup-test-" + std::to_string(++serial));
        std::filesystem::create_directories(path);
        return path;
    }

    BackupFiles() {
        // Defaults are registered on the source settings alone. A value found in the target's
        // store therefore cannot come from a default registered there.
        sourceSettings.registerDefaults(SettingsKeyContract::registrationDefaults(kRegistrationPlatform));
        environment.imageCache = &sourceCache;
        environment.settings = &sourceSettings;
        // Reads the member at each call, so a test can flip catalogFile after the environments are
        // built.
        environment.catalogDatabaseExists = [this] { return catalogFile; };
        // The copy comes after the catalog hook is set, so the restore inherits it; then the cache
        // and settings are pointed at the target. Later changes to one environment do not reach
        // the other.
        restoreEnvironment = environment;
        restoreEnvironment.imageCache = &targetCache;
        restoreEnvironment.settings = &targetSettings;
    }

    std::optional<Bytes> exportFavorites(std::vector<Station> favorites) {
        std::optional<Bytes> out;
        bool done = false;
        auto task = runExport(std::move(favorites), environment, &out, &done);
        // Running the loop until idle finishes the export, unlike the restore below, which needs
        // real waiting.
        vt.runUntilIdle();
        EXPECT_TRUE(done);
        return out;
    }

    BackupService::RestoreResult restore(Bytes file, std::shared_ptr<StationSearchServiceProtocol> catalog = nullptr) {
        BackupService::RestoreResult out;
        bool done = false;
        auto task = runRestore(std::move(file), catalog, restoreEnvironment, &out, &done);
        // The file is decoded on a worker thread.
        EXPECT_TRUE(test::waitUntil([&] {
            // The worker's result is picked up on this loop, so the loop has to run again on each
            // check; waiting without it would leave the coroutine suspended until the 60 seconds
            // are over.
            vt.runUntilIdle();
            return done;
        }, std::chrono::seconds(60)));
        return out;
    }

    rt::VirtualTime vt;
    // Members are initialized in the order declared, so the folder and the client have to stay
    // above the caches and stores built from them.
    std::filesystem::path folder = makeFolder();
    net::HttpClient client;
    ImageCache sourceCache{folder / "source", client};
    ImageCache targetCache{folder / "target", client};
    foundation::SettingsStore sourceSettings{folder / "source.json"};
    foundation::SettingsStore targetSettings{folder / "target.json"};
    BackupEnvironment environment;
    BackupEnvironment restoreEnvironment;
    bool catalogFile = true;
};

TEST(BackupContainer, OpensOnlyIntactContainers) {
    const Bytes one = {0x42};
    const auto sealed = BackupService::seal(one);
    ASSERT_TRUE(sealed.has_value());
    // One byte of content gives 8 bytes of header, 12 of nonce, 1 of ciphertext and 16 of tag: 8 +
    // 12 + 1 + 16 = 37. The offsets used below follow from this layout.
    ASSERT_EQ(sealed->size(), 37u);
    EXPECT_EQ(BackupService::open(*sealed), one);

    const auto again = BackupService::seal(one);
    EXPECT_NE(*again, *sealed);  // a fresh nonce each time
    EXPECT_EQ(BackupService::open(*again), one);

    // Dropping the last byte leaves 36, the size of header, nonce and tag with no content between
    // them.
    Bytes justHeader(sealed->begin(), sealed->begin() + 36);
    EXPECT_FALSE(BackupService::open(justHeader).has_value());

    struct Case {
        const char* what;
        std::size_t offset;
    };
    for (const Case c : {Case{"magic byte 6", 5}, Case{"nonce", 8}, Case{"last nonce byte", 19}, Case{"ciphertext", 20},
                         Case{"tag", 21}, Case{"last tag byte", 36}}) {
        Bytes tampered = *sealed;
        // Flips a single bit in a new copy each time, so each case tests one position. The nonce
        // covers offsets 8 to 19, the ciphertext is at 20 and the tag runs from 21 to 36, so both
        // ends of the nonce and of the tag are tried.
        tampered[c.offset] ^= 0x01;
        EXPECT_FALSE(BackupService::open(tampered).has_value()) << c.what;
    }
}

TEST(BackupDocumentCoding, ValuesAndRequiredFields) {
    struct Case {
        const char* json;
        std::optional<BackupValue> value;
    };
    // A whole number becomes an integer even when written as 2.0, and 1 stays a number rather than
    // turning into true. Null, arrays and objects have no matching value and throw. Because the
    // kind can shift like this, the restore later converts each setting to its declared kind.
    const std::vector<Case> cases = {
        {"true", BackupValue{true}},
        {"1", BackupValue{std::int64_t{1}}},
        {"2.0", BackupValue{std::int64_t{2}}},
        {"0.92", BackupValue{0.92}},
        {"\"true\"", BackupValue{std::string("true")}},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto json = jsoncoding::parse(c.json);
        if (c.value) {
            EXPECT_EQ(backupValueFromJson(json), *c.value) << c.json;
        } else {
            EXPECT_THROW(backupValueFromJson(json), JsonDecodingError) << c.json;
        }
    }

    Backup backup;
    backup.date = "2026-01-01T00:00:00Z";
    backup.deviceType = "linux";
    auto r = record("Name", "http://x");
    // Set in memory, but the encoder must leave this field out of the document.
    r.selectedCatalogStreamURL = "http://never-written";
    backup.stations = {r};
    const auto text = backup.encode();
    EXPECT_EQ(text.find("selectedCatalogStreamURL"), std::string::npos);
    EXPECT_NE(text.find("\n  \"date\""), std::string::npos);  // pretty, keys sorted: date first
    auto decoded = Backup::decode(text);
    EXPECT_EQ(decoded.stations.front().name, "Name");

    const std::string id = Uuid::random().uuidString();
    const auto doc = [&](const std::string& station) {
        return R"({"version":2,"date":"d","deviceType":"macos","settings":{},"stations":[)" + station + "]}";
    };
    // Decoding asks for the fields to be present, not filled: an empty name and stream URL pass
    // here and are refused later by the restore as missing required fields. A null favicon counts
    // as absent.
    EXPECT_NO_THROW(Backup::decode(doc(R"({"id":")" + id + R"(","name":"","streamURL":"","faviconURL":null})")));
    EXPECT_THROW(Backup::decode(doc(R"({"name":"a","streamURL":"b"})")), JsonDecodingError);
    EXPECT_THROW(Backup::decode(doc(R"({"id":"nope","name":"a","streamURL":"b"})")), JsonDecodingError);
    // The settings object is required too, even if it is empty as in the helper's document.
    EXPECT_THROW(Backup::decode(R"({"version":2,"date":"d","deviceType":"macos","stations":[]})"), JsonDecodingError);
}

TEST_F(BackupFiles, ExportThenRestoreRoundTrips) {
    Station plain;
    plain.name = "Plain";
    plain.streamURL = "http://plain/live";
    plain.favicon = "http://logos/plain.png";
    // Every per-station setting a backup holds.
    plain.wifiBuffer = 4;
    plain.cellularBuffer = 8;
    plain.warmupAttempts = 2;
    plain.warmupDelaySeconds = 1.5;
    plain.volumeOffset = 0.5;
    plain.excludeFromQuickActions = true;
    plain.warmupCooldownMinutes = 10;
    plain.excludeFromHistory = true;
    plain.autoShazam = true;
    FavoriteStationStream a, b;
    // The primary stream and the selected stream are different ones, so mixing up the two flags on
    // the way would break the comparison of stations.
    a.streamURL = "http://plain/a";
    a.isPrimary = true;
    b.streamURL = "http://plain/b";
    b.streamRank = 1;
    b.isSelected = true;
    b.source = "manual";
    plain.catalogStreams = std::vector{a, b};
    Station noLogo;
    noLogo.name = "No logo";
    noLogo.streamURL = "http://nologo";

    const Bytes logo = pngLogo();
    // Stored under the favicon address, the key by which the export finds the image and the
    // restore puts it back. The second station has no logo, which covers the path without one.
    sourceCache.store(logo, *plain.favicon);
    sourceSettings.set("macPlayerVolume", 1.0);
    sourceSettings.set("songHistoryRetentionDays", std::int64_t{1});
    sourceSettings.set("streamFallback", true);
    sourceSettings.set("currentStationID", "not backed up");

    const auto file = exportFavorites({plain, noLogo});
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(std::equal(BackupService::kMagic.begin(), BackupService::kMagic.end(), file->begin()));

    const auto result = restore(*file);
    ASSERT_TRUE(result.ok()) << result.error->description();
    EXPECT_EQ(result.deviceType, "linux");
    // Compares whole stations, in order, so a field lost on either side of the trip shows up here.
    EXPECT_EQ(result.stations, (std::vector<Station>{plain, noLogo}));
    // The lookup must give back the same bytes, and the next check makes sure that they were also
    // written to disk.
    EXPECT_EQ(targetCache.cachedData(*plain.favicon), logo);
    EXPECT_TRUE(std::filesystem::exists(targetCache.diskFileURL(*plain.favicon)));

    // Settings come back with the kinds the table declares.
    EXPECT_EQ(targetSettings.storedObject("macPlayerVolume"), foundation::Value(1.0));
    // The test sets no such setting; the 4 above belongs to the station. The 2.0 stems from the
    // defaults registered on the source, so the backup carries settings the user has not touched.
    EXPECT_EQ(targetSettings.storedObject("wifiBuffer"), foundation::Value(2.0));
    EXPECT_EQ(targetSettings.storedObject("songHistoryRetentionDays"), foundation::Value(std::int64_t{1}));
    EXPECT_EQ(targetSettings.storedObject("streamFallback"), foundation::Value(true));
    // This key was set in the source, yet it is not among the settings a backup holds.
    EXPECT_FALSE(targetSettings.storedObject("currentStationID").has_value());
}

// A logo of real pixels (noise), so it compresses badly: many times the size of pngLogo().
Bytes noisyPngLogo(int side) {
    auto canvas = image::Image::transparentCanvas(side, side);
    // A fixed seed gives the same pixels on each run, so the image size does not vary between runs
    // with the same encoder.
    std::uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Unsigned arithmetic wraps modulo 2^32 by definition. The color takes the top three
            // bytes, because the low bits of such a generator repeat after short cycles: the
            // lowest eight come round after 256 steps, which would compress too well.
            seed = seed * 1664525u + 1013904223u;
            canvas->setPixel(x, y, std::uint8_t(seed >> 24), std::uint8_t(seed >> 16), std::uint8_t(seed >> 8), 255);
        }
    return *canvas->encode("PNG");
}

// The probe of the editor's save: web addresses answer as a server playing MP3
// would; any other text goes through the real probe, which refuses it without
// a request.
rt::Async<ManualStreamProbeResult> backupStandInProbe(std::string url) {
    if (!net::isWebURL(url)) {
        ManualStreamProbeResult refused = co_await ManualStationStreamBuilder::probe(url);
        co_return refused;
    }
    ManualStreamProbeResult r;
    r.streamURL = url;
    r.playable = true;
    r.codec = "MP3";
    r.bitrate = 128;
    r.responseMS = 12;
    co_return r;
}

// Every kind of favorite the station editor saves (its probe's verdicts
// included) comes back from the backup the program writes of them, restored
// into a fresh profile: the same stations, field for field, so what could not
// play before still cannot. A logo that is no image or too large stays out of
// the cache (and says so); the station and its logo address come back.
TEST_F(BackupFiles, EveryFavoriteTheEditorSavesComesBackFromItsBackup) {
    enum class Logo { none, image, tooLarge, notAnImage };
    struct EditorCase {
        const char* what;
        std::string name;
        std::vector<std::string> urls;  // the editor's rows, as typed
        std::string logoURL;            // the logo field, as typed
        Logo logo = Logo::none;         // what the image cache holds for it
        bool playable = true;           // the probe's verdict on the stream shown as chosen
        std::function<void(EditFavoriteSheetModel&)> advanced = nullptr;
    };
    // More than 100 bytes longer than the cut applied to names, so an address wrongly treated as a
    // name would come back shortened.
    const std::string longURL = "https://radio.example/" + std::string(kMaxNameBytes + 100, 'u') + ".mp3";
    // The playable flag speaks for the chosen stream alone: "Second Plays" is false because its
    // first row is unsupported, though the second would play. In "Several" the first row has
    // spaces around it and the fourth repeats it without them, so the editor has to cope with
    // padding and a duplicate.
    const std::vector<EditorCase> cases = {
        {"http", "Plain", {"http://radio.example/live.mp3"}, ""},
        {"https with a logo", "Secure", {"https://radio.example/live"}, "https://logos.example/secure.png", Logo::image},
        {"a space in the URL", "Sp", {"http://radio.example/live .mp3"}, "", Logo::none, false},
        {"the scheme htp", "Typo", {"htp://radio.example/live.mp3"}, "", Logo::none, false},
        {"no scheme", "Bare", {"radio.example/live.mp3"}, "", Logo::none, false},
        {"several streams, one unsupported", "Several",
         {"  http://several.example/1  ", "htp://several.example/2", "https://several.example/3", "http://several.example/1"},
         "https://logos.example/several.png", Logo::image},
        {"an unsupported first stream", "Second Plays", {"htp://second.example/a", "http://second.example/b"}, "",
         Logo::none, false},
        {"unicode", "Radio Zürich — 日本語 🎵", {"https://ünicode.example/stream"}, "https://logos.example/ü.png", Logo::image},
        {"a logo too large", "Huge Logo", {"http://huge.example/live"}, "https://logos.example/huge.png", Logo::tooLarge},
        {"a logo that is no image", "Text Logo", {"http://text.example/live"}, "https://logos.example/text.png",
         Logo::notAnImage},
        {"a logo that is no web address", "Local Logo", {"http://local.example/live"}, "logo.png"},
        {"a stream URL longer than a name", "Long", {longURL}, ""},
        {"every advanced setting", "Tuned", {"https://tuned.example/live"}, "", Logo::none, true,
         [](EditFavoriteSheetModel& sheet) {
             sheet.setVolumePercent(55);
             sheet.setExcludeFromHistory(true);
             sheet.setAutoShazam(true);
             sheet.setBufferSeconds(12);
             sheet.setWarmupAttempts(3);
             sheet.setWarmupDelay(2.5);
             sheet.setWarmupCooldown(5);
         }},
    };

    // The restore takes smaller logos than the export writes: the large one is a real image over the limit.
    const Bytes logo = pngLogo();
    const Bytes largeLogo = noisyPngLogo(64);
    // The midpoint separates the two images whatever the encoder makes of them: sizes of 100 and
    // 12,000 bytes would give a limit of 6,050. The two checks below stop the test if the noise
    // did not come out larger.
    restoreEnvironment.limits.maxLogoBytes = (logo.size() + largeLogo.size()) / 2;
    ASSERT_LT(logo.size(), restoreEnvironment.limits.maxLogoBytes);
    ASSERT_GT(largeLogo.size(), restoreEnvironment.limits.maxLogoBytes);

    // The favorites of the profile backed up, filled through the editor.
    rt::NotificationCenter center;
    foundation::CloudKeyValueStore cloud{std::make_shared<foundation::CloudKeyValueBus>()};
    test::MemoryKeyValueStore local;
    auto dependencies = test::favoritesOn(local, cloud, &center);
    // Has to be replaced before the view model is created from these dependencies; otherwise
    // saving would start the real probe for web addresses too.
    dependencies.probe = backupStandInProbe;
    auto favorites = FavoritesViewModel::create(dependencies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditFavoriteSheetModel::Dependencies d;
        d.favorites = favorites;
        d.currentStation = [] { return std::optional<Station>(); };
        d.audio = [] { return std::shared_ptr<AudioPlayerServiceProtocol>(); };
        EditFavoriteSheetModel sheet(Station{}, true, std::move(d));
        sheet.setName(c.name);
        for (std::size_t row = 0; row < c.urls.size(); ++row) {
            // A new sheet already has its first row, so a row is added from the second address on.
            if (row > 0) sheet.addStreamURL();
            sheet.setStreamURL(row, c.urls[row]);
        }
        sheet.setFaviconURL(c.logoURL);
        if (c.advanced) c.advanced(sheet);
        ASSERT_TRUE(sheet.save());
        vt.runUntilIdle();  // the probe of its URLs
        // Fills the cache by hand, under the address as typed, as no logo is downloaded here. The
        // HTML text goes in as plain bytes, so the cache can hold something that is not an image,
        // and it is the restore that has to notice.
        switch (c.logo) {
            case Logo::none: break;
            case Logo::image: sourceCache.store(logo, c.logoURL); break;
            case Logo::tooLarge: sourceCache.store(largeLogo, c.logoURL); break;
            case Logo::notAnImage: sourceCache.store(bytesOf("<html>no logo here</html>"), c.logoURL); break;
        }
    }
    const std::vector<Station> saved = favorites->list();
    // The loops below pair saved stations with cases by index, so the count must match and the
    // favorites must keep the order of saving.
    ASSERT_EQ(saved.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The probe has given its verdict on every stream, and on the chosen one as the case says.
        ASSERT_TRUE(saved[i].catalogStreams);
        for (const auto& s : *saved[i].catalogStreams) EXPECT_TRUE(s.playable.has_value()) << s.streamURL;
        // Looks up the chosen stream even if the probe refused it, which the cases marked
        // unplayable need.
        const auto chosen = saved[i].selectedStreamIgnoringPlayability();
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->playable, cases[i].playable);
        // A failure reason must be there exactly when the chosen stream is unplayable.
        EXPECT_EQ(chosen->failureReason.has_value(), !cases[i].playable);
    }

    const auto file = exportFavorites(saved);
    ASSERT_TRUE(file.has_value());
    // Created after the export, so the messages searched below belong to the restore.
    log::MemorySink logs;
    const auto result = restore(*file);
    ASSERT_TRUE(result.ok()) << result.error->description();
    EXPECT_EQ(result.deviceType, "linux");
    ASSERT_EQ(result.stations.size(), saved.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const EditorCase& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(result.stations[i], saved[i]);
        // Goes beyond the stored fields: the restored station must also pick the same stream to
        // play, or likewise none.
        EXPECT_EQ(result.stations[i].selectedStream(), saved[i].selectedStream());
        if (c.logoURL.empty()) continue;
        // Just one of the four logo kinds ends up in the cache. "Local Logo" has an address but no
        // cached image, so for it both the lookup and the file on disk must come up empty.
        const bool cached = c.logo == Logo::image;
        EXPECT_EQ(targetCache.cachedData(c.logoURL), cached ? std::optional<ImageBytes>(logo) : std::nullopt);
        EXPECT_EQ(std::filesystem::exists(targetCache.diskFileURL(c.logoURL)), cached);
        const std::string why = c.logo == Logo::tooLarge ? "over the " + std::to_string(restoreEnvironment.limits.maxLogoBytes) +
                                                               " bytes a logo may have"
                                                         : "not an image";
        // Compared in both directions: the message must appear for a refused image and be absent
        // otherwise. For "Local Logo" the text ends in "not an image" as well, but this flag is
        // false, so finding that line would fail the test.
        const bool leftOut = c.logo == Logo::tooLarge || c.logo == Logo::notAnImage;
        EXPECT_EQ(logs.contains("Backup restore: the logo image of \"" + c.name + "\" is left out (" + why +
                                    "); the station and its logo address are restored",
                                "Backup"),
                  leftOut);
    }
}

TEST_F(BackupFiles, RestoreErrors) {
    // Version 2 is the one the restore accepts; the error cases pass 1 or 3 instead.
    const auto withStations = [](std::vector<StationBackup> stations, std::int64_t version = 2) {
        Backup b;
        b.version = version;
        b.date = "2026-01-01T00:00:00Z";
        b.deviceType = "macos";
        b.stations = std::move(stations);
        return b;
    };
    auto badLogo = record("Logo", "http://x");
    badLogo.faviconURL = "http://logo";
    badLogo.faviconBase64 = "not base64!";
    auto notAnImage = badLogo;
    notAnImage.faviconBase64 = foundation::base64Encode(std::string_view("plain text, no picture"));
    // Keeps the broken base64 and loses the address. The restore is expected to succeed, so image
    // data without an address to store it under does not make the file fail.
    auto logoWithoutURL = badLogo;
    logoWithoutURL.faviconURL = std::nullopt;
    auto noStreamAtAll = record("Streamless", "");
    // A list that is present but empty gives the station no stream either, so it must not make up
    // for the empty address.
    noStreamAtAll.catalogStreams = std::vector<FavoriteStationStream>{};

    struct Case {
        const char* what;
        Bytes file;
        std::optional<BackupService::RestoreError> error;
    };
    // Broken base64 fails the whole file, while valid base64 of something that is no image costs
    // only the logo. A name of one space counts as filled, so that record fails on its stream
    // address; an empty name is reported as "Unnamed station". A compressed document opens without
    // a seal, but bare JSON does not.
    const std::vector<Case> cases = {
        {"version 1", sealedDocument(withStations({}, 1)), BackupService::RestoreError{Kind::unsupportedVersion, 1}},
        {"version 3", sealedDocument(withStations({}, 3)), BackupService::RestoreError{Kind::unsupportedVersion, 3}},
        {"empty name after a good one", sealedDocument(withStations({record("Good", "http://g"), record("", "http://x")})),
         BackupService::RestoreError{Kind::missingRequiredFields, 0, "Unnamed station"}},
        {"empty stream URL", sealedDocument(withStations({record(" ", "")})),
         BackupService::RestoreError{Kind::missingRequiredFields, 0, " "}},
        {"empty stream URL, an empty list", sealedDocument(withStations({noStreamAtAll})),
         BackupService::RestoreError{Kind::missingRequiredFields, 0, "Streamless"}},
        {"bad base64", sealedDocument(withStations({badLogo})), BackupService::RestoreError{Kind::corruptImageData, 0, "Logo"}},
        {"not an image: restored without it", sealedDocument(withStations({notAnImage})), std::nullopt},
        {"logo without URL", sealedDocument(withStations({logoWithoutURL})), std::nullopt},
        {"plain JSON", bytesOf(withStations({}).encode()), BackupService::RestoreError{Kind::invalidFormat}},
        {"plain LZFSE", compressed(withStations({record("A", "http://a")}).encode()), std::nullopt},
        {"garbage", bytesOf("MVKv1\0\0\0 and then nothing that opens, nor decompresses"),
         BackupService::RestoreError{Kind::invalidFormat}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = restore(c.file);
        EXPECT_EQ(result.error, c.error);
        if (c.error) {
            // One bad record fails the whole restore: in the case with a good station first, that
            // station must not be handed over either.
            EXPECT_TRUE(result.stations.empty());
        }
    }
    EXPECT_EQ((BackupService::RestoreError{Kind::unsupportedVersion, 3}.description()), "Backup version 3 isn't supported.");
    EXPECT_EQ((BackupService::RestoreError{Kind::missingRequiredFields, 0, "Unnamed station"}.description()),
              "Missing required fields for \"Unnamed station\"");
    EXPECT_EQ((BackupService::RestoreError{Kind::corruptImageData, 0, "Logo"}.description()), "Corrupt image data for \"Logo\"");
    EXPECT_EQ(BackupService::RestoreError{}.description(), "Couldn't read backup file.");
    EXPECT_EQ(BackupService::RestoreError{Kind::tooManyStations}.description(),
              "This backup holds more stations than can be kept.");
}

// Stream and logo addresses come back as they were saved, web addresses or not
// (a backup keeps what the favorites keep); a logo image is cached only under a
// web address, and of what only a probe writes only web addresses come back.
TEST_F(BackupFiles, AddressesComeBackAsSavedAndOnlyWebLogosAreCached) {
    const auto document = [](std::vector<StationBackup> stations) {
        Backup b;
        b.date = "2026-01-01T00:00:00Z";
        b.deviceType = "linux";
        b.stations = std::move(stations);
        return sealedDocument(b);
    };
    // The ordinary address comes first, and the loop adds addresses that are not web addresses,
    // including one with a scheme but no host. None of them may be altered or make the restore
    // fail.
    std::vector<StationBackup> stations{record("Good", "http://good.example/")};
    for (const std::string stream : {"javascript:alert(1)", "file:///etc/passwd", "http://", "http:// javascript:x"})
        stations.push_back(record("Odd " + stream, stream));

    auto local = record("Local Logo", "https://radio.example/live");
    local.faviconURL = "file:///etc/passwd";
    // A real image, so the address is the one reason left for not caching it.
    local.faviconBase64 = foundation::base64Encode(pngLogo());
    FavoriteStationStream script, good;
    script.streamURL = "javascript:alert(2)";
    script.isPrimary = true;
    good.streamURL = "https://radio.example/live";
    good.streamRank = 1;
    // These two fields are filled in by a probe rather than typed by the user. Neither holds a web
    // address, so both must come back empty while the stream they belong to stays.
    good.playableStreamURL = "data:audio/mpeg,x";
    good.redirectedFrom = "file:///dev/zero";
    local.catalogStreams = std::vector{script, good};
    stations.push_back(local);

    const auto result = restore(document(stations));
    ASSERT_TRUE(result.ok()) << result.error->description();
    ASSERT_EQ(result.stations.size(), stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
        EXPECT_EQ(result.stations[i].name, stations[i].name);
        EXPECT_EQ(result.stations[i].streamURL, stations[i].streamURL);
    }
    const Station& station = result.stations.back();
    EXPECT_EQ(station.favicon, "file:///etc/passwd");
    EXPECT_FALSE(targetCache.cachedData("file:///etc/passwd"));
    EXPECT_FALSE(std::filesystem::exists(targetCache.diskFileURL("file:///etc/passwd")));
    ASSERT_TRUE(station.catalogStreams);
    std::vector<std::string> urls;
    for (const auto& s : *station.catalogStreams) {
        urls.push_back(s.streamURL);
        EXPECT_EQ(s.playableStreamURL, std::nullopt) << s.streamURL;
        EXPECT_EQ(s.redirectedFrom, std::nullopt) << s.streamURL;
    }
    // Sorted so that the check does not depend on the order in which the restore returns the
    // streams.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"https://radio.example/live", "javascript:alert(2)"}));
}

// What a restore hands over is saved with the settings: names are cut as from
// every outside source, addresses come back whole, longer probe texts and text
// settings are none, and favorites too large to save are refused.
TEST_F(BackupFiles, RestoredNamesAndTextsAreBounded) {
    const auto document = [](std::vector<StationBackup> stations, std::map<std::string, BackupValue> settings = {}) {
        Backup b;
        b.date = "2026-01-01T00:00:00Z";
        b.deviceType = "linux";
        b.stations = std::move(stations);
        b.settings = std::move(settings);
        return sealedDocument(b);
    };
    const std::string longURL = "https://radio.example/" + std::string(kMaxNameBytes, 'u');

    std::vector<StationBackup> huge;
    // Thirty names of 1 MiB make a document of more than 30 MiB, which the default limits still
    // let through. The names are then cut, not refused.
    for (int i = 0; i < 30; ++i) huge.push_back(record(std::string(1u << 20, 'N'), "https://radio.example/" + std::to_string(i)));
    // Longer than the limit for names but still restored whole, because the cut applies to names
    // and not to addresses.
    huge[0].faviconURL = "https://logo.example/" + std::string(kMaxNameBytes, 'l');
    FavoriteStationStream longStream, labelled;
    longStream.streamURL = longURL;
    labelled.streamURL = "https://radio.example/0";
    labelled.isPrimary = true;
    // One byte over the limit, so the codec is dropped altogether rather than shortened; the short
    // failure reason beside it stays.
    labelled.codec = std::string(kMaxNameBytes + 1, 'c');
    labelled.failureReason = "timed out";
    huge[0].catalogStreams = std::vector{longStream, labelled};
    // The same rule for settings: the 1 MiB theme is dropped, while the short text next to it is
    // stored.
    const auto result = restore(document(huge, {{"appTheme", BackupValue{std::string(1u << 20, 't')}},
                                                {"prevNextMode", BackupValue{std::string("favorites")}}}));
    ASSERT_TRUE(result.ok()) << result.error->description();
    ASSERT_EQ(result.stations.size(), 30u);
    for (const auto& station : result.stations) EXPECT_EQ(station.name, std::string(kMaxNameBytes, 'N'));
    EXPECT_EQ(result.stations[0].favicon, huge[0].faviconURL);
    ASSERT_TRUE(result.stations[0].catalogStreams);
    ASSERT_EQ(result.stations[0].catalogStreams->size(), 2u);
    for (const auto& s : *result.stations[0].catalogStreams) {
        // The long stream was given no codec or failure reason, so the checks below concern the
        // labelled one.
        if (s.streamURL == longURL) continue;
        EXPECT_EQ(s.codec, std::nullopt);
        EXPECT_EQ(s.failureReason, "timed out");
    }
    EXPECT_FALSE(targetSettings.storedObject("appTheme").has_value());
    EXPECT_EQ(targetSettings.storedObject("prevNextMode"), foundation::Value("favorites"));

    // A stream address as long as the editor keeps comes back whole.
    const auto longOne = restore(document({record(std::string(1u << 20, 'L'), longURL)}));
    ASSERT_TRUE(longOne.ok()) << longOne.error->description();
    EXPECT_EQ(longOne.stations.at(0).streamURL, longURL);

    // Favorites that would not fit where they are saved.
    restoreEnvironment.limits.maxFavoritesBytes = 64 * 1024;
    std::vector<StationBackup> many;
    // The names are already at the cut length, so cutting saves nothing and the twenty stations
    // together exceed the 64 KiB set above. The restore must then refuse the file as a whole
    // rather than keep the stations that fit.
    for (int i = 0; i < 20; ++i) many.push_back(record(std::string(kMaxNameBytes, 'M'), "https://radio.example/" + std::to_string(i)));
    EXPECT_EQ(restore(document(many)).error, BackupService::RestoreError{Kind::tooManyStations});
}

TEST_F(BackupFiles, OversizedFilesAndBombsAreRefusedBeforeAnythingChanges) {
    restoreEnvironment.limits.maxFileBytes = 4096;
    restoreEnvironment.limits.maxDocumentBytes = 64 * 1024;
    Backup b;
    b.date = "d";
    b.deviceType = "macos";
    b.settings["streamFallback"] = BackupValue{true};
    // A huge run of spaces after the JSON compresses to almost nothing.
    const std::string bomb = b.encode() + std::string(1 << 20, ' ');
    const auto bombFile = *BackupService::seal(compressed(bomb));
    // Makes sure that the file itself is under its limit, so the refusal comes from the unpacked
    // size: 1 MiB of spaces against the 64 KiB allowed for a document.
    ASSERT_LT(bombFile.size(), 4096u);
    EXPECT_EQ(restore(bombFile).error, BackupService::RestoreError{Kind::invalidFormat});

    Bytes big = sealedDocument(b);
    // Pads the file with zeros to one byte more than the 4096 allowed.
    big.resize(4097, 0);
    EXPECT_EQ(restore(big).error, BackupService::RestoreError{Kind::invalidFormat});
    // Both files would have switched this setting on, so finding it unset shows that the refusals
    // came before the settings were written.
    EXPECT_FALSE(targetSettings.storedObject("streamFallback").has_value());
}

TEST_F(BackupFiles, SettingsOnlyFromDesktopBackupsAndByDeclaredKind) {
    Backup b;
    b.date = "d";
    // A stored true has to become 1.0 or 1 where the setting is declared as a number, and a stored
    // 1 has to become true where it is a switch. A number for a text setting has no such reading
    // and is skipped without failing the restore.
    b.settings["macPlayerVolume"] = BackupValue{true};            // how a Mac writes 1.0
    b.settings["songHistoryRetentionDays"] = BackupValue{true};   // how a Mac writes 1
    b.settings["streamFallback"] = BackupValue{std::int64_t{1}};
    b.settings["appTheme"] = BackupValue{std::int64_t{3}};        // wrong kind: ignored
    b.settings["currentStationID"] = BackupValue{std::string("x")};  // not backed up

    // Runs before the desktop case because both write to the same target store, which has to be
    // still empty for this check. The restore itself succeeds; just the settings are passed over.
    b.deviceType = "ios";
    EXPECT_TRUE(restore(sealedDocument(b)).ok());
    EXPECT_TRUE(targetSettings.storedValues().empty());

    b.deviceType = "macos";
    EXPECT_TRUE(restore(sealedDocument(b)).ok());
    EXPECT_EQ(targetSettings.storedObject("macPlayerVolume"), foundation::Value(1.0));
    EXPECT_EQ(targetSettings.storedObject("songHistoryRetentionDays"), foundation::Value(std::int64_t{1}));
    EXPECT_EQ(targetSettings.storedObject("streamFallback"), foundation::Value(true));
    EXPECT_FALSE(targetSettings.storedObject("appTheme").has_value());
    EXPECT_FALSE(targetSettings.storedObject("currentStationID").has_value());
}

TEST_F(BackupFiles, CatalogRefreshOnRestore) {
    auto catalog = std::make_shared<test::FakeCatalogSearch>();
    auto listed = record("Old name", "http://old");
    // This flag decides whether a restored station is looked up in the catalog. The first record
    // is known there under its id, the second is not, and the third lacks the flag and is left as
    // it is.
    listed.fromCatalog = true;
    listed.volumeOffset = 0.4;
    auto vanished = record("Vanished", "http://vanished");
    vanished.fromCatalog = true;
    FavoriteStationStream s;
    s.streamURL = "http://vanished";
    vanished.catalogStreams = std::vector{s};
    auto own = record("Own", "http://own");
    own.catalogStreams = std::vector{s};

    Station current;
    current.id = listed.id;
    current.name = "New name";
    current.streamURL = "http://new";
    current.favicon = "http://new-logo";
    // Found by id, since the name and the address differ from the ones in the backup.
    catalog->stations[listed.id.uuidString()] = current;

    Backup b;
    b.date = "d";
    b.deviceType = "macos";
    b.stations = {listed, vanished, own};
    const auto file = sealedDocument(b);

    const auto result = restore(file, catalog);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.stations[0].name, "New name");
    EXPECT_EQ(result.stations[0].streamURL, "http://new");
    EXPECT_EQ(result.stations[0].favicon, "http://new-logo");
    // The catalog replaces the name, stream and logo, but what the user set, such as the volume
    // offset of 0.4, is kept from the backup.
    EXPECT_EQ(result.stations[0].fromCatalog, true);
    EXPECT_EQ(result.stations[0].volumeOffset, 0.4);
    // A station the catalog no longer knows becomes an ordinary one: it loses the flag and the
    // catalog's stream list but keeps its own address, so it can still be played from that.
    EXPECT_EQ(result.stations[1].fromCatalog, false);
    EXPECT_FALSE(result.stations[1].catalogStreams.has_value());
    EXPECT_EQ(result.stations[1].streamURL, "http://vanished");
    EXPECT_TRUE(result.stations[2].catalogStreams.has_value());

    // Same file and same catalog object as before, but the database is reported missing. The
    // stations must then come back as saved: failing to find one says nothing about whether it has
    // vanished, so the second record keeps its flag.
    catalogFile = false;
    restoreEnvironment.catalogDatabaseExists = [this] { return catalogFile; };
    const auto offline = restore(file, catalog);
    EXPECT_EQ(offline.stations[0].name, "Old name");
    EXPECT_EQ(offline.stations[1].fromCatalog, true);
}

}  // namespace
}  // namespace tavelo
