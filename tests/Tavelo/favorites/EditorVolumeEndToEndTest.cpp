// A station's volume heard through the live player and the custom engine: the
// editor's preview and save, a restore and a cloud sync. A local Icecast tone
// is rendered in real time into a WAV capture, the level measured per phase.

#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/favorites/EditFavoriteSheetModel.h"
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/RecentStationsStore.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlayerViewModel.h"

#include "FavoritesFakes.h"
#include "Platform/audio/out/WavCaptureSink.h"
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/SettingsStore.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace std::chrono_literals;

namespace tavelo {
namespace {

// Returns the whole file byte for byte. A file that cannot be opened reads as an empty string,
// because the stream iterator is then at its end from the start.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EditorVolume : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
        ASSERT_TRUE(rig.feedMp3("/tone.mp3", 440));
        ASSERT_TRUE(rig.waitForMount("/tone.mp3"));
        // Stored before the player is created further down. The tests read this key again at the
        // end, to see that a station's own volume never leaks into the player's volume.
        settings.set("macPlayerVolume", foundation::Value(0.8));
        auto environment = ExperimentalEnginePlayer::defaultEnvironment();
        // The output has to be replaced before the environment is moved into the engine. The
        // capture is paced in real time, so wall-clock waits in the tests match stretches of the
        // file.
        environment.makeOutput = makeAudioPacketOutputFactory([this] {
            return std::make_unique<audio::WavCaptureSink>(wav, audio::ClockedSink::Pacing::realTime);
        });
        engine = ExperimentalEnginePlayer::create(std::move(environment));
        auto d = test::favoritesOn(local, cloud, nullptr);
        // Every address counts as playable at once, so nothing here depends on a network check.
        d.probe = [](std::string url) -> rt::Async<ManualStreamProbeResult> {
            ManualStreamProbeResult result;
            result.streamURL = std::move(url);
            result.playable = true;
            co_return result;
        };
        favorites = FavoritesViewModel::create(std::move(d));
        edited.name = "Tone";
        edited.streamURL = rig.url("/tone.mp3");
        favorites->setFavorites({edited});
        PlayerDependencies deps;
        deps.recentStations = &recent;
        deps.decideFavoritesChange = &FavoritesStationChangeCoordinator::decide;
        player = PlayerViewModel::create(engine, nullptr, UserDefaultsKeyValueStore::standard(), deps);
        player->attachFavorites(favorites);
        // The engine is handed to the player twice: as the service it plays through, and here as
        // an observer of what is now playing.
        player->addNowPlayingObserver(engine);
    }
    // gtest runs this even when SetUp stopped early, hence the null check. The condition is never
    // true, so the last line simply pumps the main queue for 100 ms and lets work left over from
    // stopping run while the fixture's members still exist.
    void TearDown() override {
        if (player) player->stop();
        player.reset();
        mainQueue.runUntil([] { return false; }, 100ms);
    }

    // The sheet gets the same engine and favorites as the live player, which is how its preview
    // can be heard in the capture. It starts from `edited` as SetUp left it, even after an earlier
    // sheet has saved.
    std::unique_ptr<EditFavoriteSheetModel> open() {
        EditFavoriteSheetModel::Dependencies d;
        d.favorites = favorites;
        d.currentStation = [this] { return player->currentStation(); };
        d.audio = [this]() -> std::shared_ptr<AudioPlayerServiceProtocol> { return engine; };
        return std::make_unique<EditFavoriteSheetModel>(edited, false, std::move(d));
    }
    // The level of what is rendered from 250 ms after now, over 500 ms.
    double levelFromNow() {
        // Frames written so far mark "now". At 48000 frames a second the window runs from start +
        // 12000 to start + 36000. It ends 750 ms after the mark, so the 800 ms wait leaves 50 ms
        // to spare, and the skipped first quarter second keeps a change still on its way out of
        // the measurement.
        const std::size_t start = test::readCapturedWav(wav).frames();
        mainQueue.runUntil([] { return false; }, 800ms);
        const auto captured = test::readCapturedWav(wav);
        const std::size_t from = start + captured.rate / 4;
        return test::rmsLevel(captured.samples, captured.channels, from, from + captured.rate / 2);
    }
    // The 20 s is an upper limit for connecting and buffering. The half second after it lets
    // playback settle before a first level is taken.
    void playAndWait(const Station& station) {
        player->play(station, false);
        ASSERT_TRUE(mainQueue.runUntil([&] { return engine->isPlaying(); }, 20s));
        mainQueue.runUntil([] { return false; }, 500ms);
    }

    // Declared first so that it is destroyed last, after the engine, player and models.
    test::RealTimeMainQueue mainQueue;
    test::IcecastRig rig;
    // HOME must be set, since the path is built directly from what getenv returns.
    std::filesystem::path wav = std::filesystem::path(std::getenv("HOME")) / "editor-volume.wav";
    foundation::SettingsStore& settings = foundation::SettingsStore::standard();
    std::shared_ptr<ExperimentalEnginePlayer> engine;
    RecentStationsStore recent{settings, rt::NotificationCenter::shared()};
    std::shared_ptr<PlayerViewModel> player;
    // Must stay above `cloud`, which is initialised from it in declaration order.
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    foundation::CloudKeyValueStore cloud{bus};
    test::MemoryKeyValueStore local;
    std::shared_ptr<FavoritesViewModel> favorites;
    Station edited;
};

TEST_F(EditorVolume, PreviewHalvesTheLevelCancelRestoresSaveCountsTheOffsetOnce) {
    playAndWait(edited);
    const double full = levelFromNow();
    // The later checks divide by this level, so near silence must end the test here.
    ASSERT_GT(full, 0.05);
    // Taken while playing but before the sheet opens, so a difference later can only come from the
    // preview.
    const std::string settingsBefore = fileText(settings.path());

    auto sheet = open();
    sheet->setVolumePercent(50);
    // Accepts ratios from 0.44 to 0.56.
    EXPECT_NEAR(levelFromNow() / full, 0.5, 0.06);
    // A preview is heard but not stored: the settings file stays the same to the byte.
    EXPECT_EQ(fileText(settings.path()), settingsBefore);
    EXPECT_EQ(settings.doubleValue("macPlayerVolume"), 0.8);
    sheet->cancel();
    EXPECT_NEAR(levelFromNow() / full, 1.0, 0.06);

    auto saving = open();
    saving->setVolumePercent(50);
    ASSERT_TRUE(saving->save());
    EXPECT_EQ(favorites->list().front().volumeOffset, std::optional<double>(0.5));
    // Were the saved offset applied on top of the one already previewed, the ratio would be 0.5 *
    // 0.5 = 0.25, well outside the tolerance.
    EXPECT_NEAR(levelFromNow() / full, 0.5, 0.06);  // not 0.25
    EXPECT_EQ(settings.doubleValue("macPlayerVolume"), 0.8);
}

// A volume stored without the editor (a restored backup, a change from another
// device) is heard on the playing station, once.
TEST_F(EditorVolume, RestoreAndCloudSyncChangeTheLiveLevel) {
    playAndWait(edited);
    const double full = levelFromNow();
    ASSERT_GT(full, 0.05);
    // Encodes a list as the bytes that are kept under the favorites key, so the cloud route
    // delivers what another device would have written.
    const auto storeList = [](const std::vector<Station>& list) {
        const std::string text = Station::encodeList(list);
        return foundation::Value(foundation::Data(text.begin(), text.end()));
    };
    const std::vector<std::pair<const char*, std::function<void(const Station&)>>> sources = {
        {"restore", [&](const Station& s) {
             favorites->setFavorites({s});
             favorites->saveFavorites();
         }},
        {"cloud sync", [&](const Station& s) { bus->serverSet("favorites_v1", storeList({s})); }},
    };
    double offset = 1.0;
    for (const auto& [name, apply] : sources) {
        SCOPED_TRACE(name);
        // Gives 0.5 for the restore and 0.25 for the cloud sync. Each source therefore has to move
        // the level, and a change that never arrived would leave the previous ratio. Both values
        // are exact in binary, so the equality below is sound after storing and reading back.
        offset /= 2;
        Station changed = edited;
        changed.volumeOffset = offset;
        apply(changed);
        // Waits until the playing station itself carries the new offset; measuring earlier could
        // catch the old level.
        ASSERT_TRUE(mainQueue.runUntil([&] { return player->currentStation()->volumeOffset == offset; }, 5s));
        EXPECT_NEAR(levelFromNow() / full, offset, 0.06);
    }
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(settings.doubleValue("macPlayerVolume"), 0.8);
}

TEST_F(EditorVolume, AnotherStationPlayingIsLeftAlone) {
    Station other = edited;
    // The copy keeps the name's stream address, so the tone is the same and the new id is what
    // sets the two stations apart.
    other.id = Uuid::random();
    other.name = "Other";
    playAndWait(other);
    const double full = levelFromNow();
    ASSERT_GT(full, 0.05);
    auto sheet = open();
    sheet->setVolumePercent(20);
    // A preview applied to the wrong station would bring the ratio down to 0.2.
    EXPECT_NEAR(levelFromNow() / full, 1.0, 0.06);
    sheet->cancel();
}

}  // namespace
}  // namespace tavelo
