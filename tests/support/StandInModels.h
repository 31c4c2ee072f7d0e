#pragma once
// The favorites and player view models over the standard settings, with a
// stand-in engine: what the panel's view tests, tools and benchmarks show.

#include "Platform/foundation/SettingsStore.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "tests/support/FakeAudioPlayerService.h"
#include "tests/support/StandInRecognition.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tavelo::test {

struct StandInModels {
    StandInModels(const StandInModels&) = delete;
    StandInModels() {
        settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
        FavoritesViewModel::Dependencies deps;
        deps.catalogDatabaseExists = [] { return false; };
        deps.makeCatalogSearch = [this] { return restoreCatalog; };
        favorites = FavoritesViewModel::create(std::move(deps));
        PlayerDependencies playerDeps;
        playerDeps.shazamCoordinator = recognition;
        player = PlayerViewModel::create(engine, nullptr, UserDefaultsKeyValueStore::standard(), std::move(playerDeps));
    }

    foundation::SettingsStore& settings = foundation::SettingsStore::standard();
    // The catalog a backup restore asks (none: the restore skips it).
    std::shared_ptr<StationSearchServiceProtocol> restoreCatalog;
    std::shared_ptr<StandInRecognition> recognition = std::make_shared<StandInRecognition>();
    std::shared_ptr<testing::FakeAudioPlayerService> engine = std::make_shared<testing::FakeAudioPlayerService>();
    std::shared_ptr<FavoritesViewModel> favorites;
    std::shared_ptr<PlayerViewModel> player;
};

// A station named `name` whose stream is on an unused loopback port.
inline Station loopbackStation(const std::string& name) {
    Station s;
    s.id = Uuid::random();
    s.name = name;
    s.streamURL = "http://127.0.0.1:1/" + name;
    return s;
}

// A catalog favorite: its chosen stream, the catalog's, and below it a stream
// of the user's that was redirected and may not play.
inline Station catalogFavorite() {
    Station s = loopbackStation("FIP");
    s.fromCatalog = true;
    FavoriteStationStream chosen;
    chosen.streamURL = "http://127.0.0.1:1/fip-hifi.aac";
    chosen.isPrimary = true;
    chosen.isSelected = true;
    chosen.source = "catalog";
    chosen.codec = "aac";
    chosen.bitrate = 192;
    FavoriteStationStream own;
    own.streamURL = "http://127.0.0.1:1/fip-own.mp3";
    own.streamRank = 1;
    own.source = "user";
    own.codec = "mp3";
    own.bitrate = 128;
    own.playable = false;
    own.redirectedFrom = "http://127.0.0.1:1/fip-old.mp3";
    s.catalogStreams = std::vector<FavoriteStationStream>{chosen, own};
    return s;
}

// A favorite with `count` streams of the user's, the first chosen. Their URLs
// use a scheme the probe refuses at once, so none is fetched, and they and the
// failure reasons are long enough to live on the heap, as real ones do.
inline Station manyStreamsStation(std::size_t count) {
    Station s = loopbackStation("Many");
    std::vector<FavoriteStationStream> streams;
    streams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        FavoriteStationStream stream;
        stream.streamURL = "rtsp://127.0.0.1:1/a-stream-of-many-" + std::to_string(i);
        stream.streamRank = static_cast<std::int64_t>(i);
        stream.isPrimary = i == 0;
        stream.isSelected = i == 0;
        stream.source = "manual";
        stream.codec = "MP3";
        stream.bitrate = 128;
        stream.failureReason = "a reason long enough for the heap";
        streams.push_back(std::move(stream));
    }
    if (!streams.empty()) s.streamURL = streams.front().streamURL;
    s.catalogStreams = std::move(streams);
    return s;
}

// Points HOME and the XDG folders at a new private folder (for tools outside
// the test main); its path, or empty when it could not be made.
inline std::string usePrivateHome(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    return pattern;
}

}  // namespace tavelo::test
