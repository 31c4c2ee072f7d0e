// The editor's volume preview heard through the custom engine: a local Icecast
// tone rendered in real time into a WAV capture, the level measured per phase.

#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/favorites/EditFavoriteSheetModel.h"
#include "Tavelo/favorites/FavoritesViewModel.h"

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
        settings.set("macPlayerVolume", foundation::Value(0.8));
        auto environment = ExperimentalEnginePlayer::defaultEnvironment();
        environment.makeOutput = makeAudioPacketOutputFactory([this] {
            return std::make_unique<audio::WavCaptureSink>(wav, audio::ClockedSink::Pacing::realTime);
        });
        engine = ExperimentalEnginePlayer::create(std::move(environment));
        FavoritesViewModel::Dependencies d;
        d.store = &local;
        d.cloud = &cloud;
        d.catalogSearch = std::make_shared<test::FakeCatalogSearch>();
        d.reindex = [](const std::vector<Station>&) {};
        d.catalogDatabaseExists = [] { return false; };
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
    }
    void TearDown() override {
        if (engine) engine->stop();
        mainQueue.runUntil([] { return false; }, 100ms);
    }

    std::unique_ptr<EditFavoriteSheetModel> open() {
        EditFavoriteSheetModel::Dependencies d;
        d.favorites = favorites;
        d.currentStation = [this] { return engine->currentStation(); };
        d.audio = [this]() -> std::shared_ptr<AudioPlayerServiceProtocol> { return engine; };
        return std::make_unique<EditFavoriteSheetModel>(edited, false, std::move(d));
    }
    // The level of what is rendered from 250 ms after now, over 500 ms.
    double levelFromNow() {
        const std::size_t start = test::readCapturedWav(wav).frames();
        mainQueue.runUntil([] { return false; }, 800ms);
        const auto captured = test::readCapturedWav(wav);
        const std::size_t from = start + captured.rate / 4;
        return test::rmsLevel(captured.samples, captured.channels, from, from + captured.rate / 2);
    }
    void playAndWait(const Station& station) {
        engine->play(station);
        ASSERT_TRUE(mainQueue.runUntil([&] { return engine->isPlaying(); }, 20s));
        mainQueue.runUntil([] { return false; }, 500ms);
    }

    test::RealTimeMainQueue mainQueue;
    test::IcecastRig rig;
    std::filesystem::path wav = std::filesystem::path(std::getenv("HOME")) / "editor-volume.wav";
    foundation::SettingsStore& settings = foundation::SettingsStore::standard();
    std::shared_ptr<ExperimentalEnginePlayer> engine;
    std::shared_ptr<foundation::CloudKeyValueBus> bus = std::make_shared<foundation::CloudKeyValueBus>();
    foundation::CloudKeyValueStore cloud{bus};
    test::MemoryKeyValueStore local;
    std::shared_ptr<FavoritesViewModel> favorites;
    Station edited;
};

TEST_F(EditorVolume, PreviewHalvesTheLevelCancelRestoresSaveCountsTheOffsetOnce) {
    playAndWait(edited);
    const double full = levelFromNow();
    ASSERT_GT(full, 0.05);
    const std::string settingsBefore = fileText(settings.path());

    auto sheet = open();
    sheet->setVolumePercent(50);
    EXPECT_NEAR(levelFromNow() / full, 0.5, 0.06);
    EXPECT_EQ(fileText(settings.path()), settingsBefore);
    EXPECT_EQ(settings.doubleValue("macPlayerVolume"), 0.8);
    sheet->cancel();
    EXPECT_NEAR(levelFromNow() / full, 1.0, 0.06);

    auto saving = open();
    saving->setVolumePercent(50);
    ASSERT_TRUE(saving->save());
    EXPECT_EQ(favorites->list().front().volumeOffset, std::optional<double>(0.5));
    EXPECT_NEAR(levelFromNow() / full, 0.5, 0.06);  // not 0.25
    EXPECT_EQ(settings.doubleValue("macPlayerVolume"), 0.8);
}

TEST_F(EditorVolume, AnotherStationPlayingIsLeftAlone) {
    Station other = edited;
    other.id = Uuid::random();
    other.name = "Other";
    playAndWait(other);
    const double full = levelFromNow();
    ASSERT_GT(full, 0.05);
    auto sheet = open();
    sheet->setVolumePercent(20);
    EXPECT_NEAR(levelFromNow() / full, 1.0, 0.06);
    sheet->cancel();
}

}  // namespace
}  // namespace tavelo
