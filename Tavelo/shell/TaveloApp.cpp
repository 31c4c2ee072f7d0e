#include "Tavelo/shell/TaveloApp.h"

#include "BuildConfig.h"
#include "Platform/audio/out/WavCaptureSink.h"
#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Tavelo/engine/output/AudioPacketOutput.h"
#include "Tavelo/engine/system/AudioPlayerMac.h"
#include "Tavelo/engine/nowplaying/DesktopNowPlaying.h"
#include "Tavelo/engine/custom/ExperimentalEnginePlayer.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/integration/IncomingURLHandler.h"
#include "Tavelo/metadata/MetadataHandler.h"
#include "Tavelo/metadata/MusicLookupService.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/NowPlayingObserver.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/recognition/RecognitionHooks.h"
#include "Platform/recognition/RecognitionSession.h"
#include "Tavelo/shell/LaunchResume.h"
#include "Tavelo/shell/SongHistoryContainer.h"

#include <cstdlib>
#include <string_view>
#include <typeinfo>

namespace tavelo {

std::weak_ptr<FavoritesViewModel> TaveloApp::sharedFavorites;
std::weak_ptr<PlayerViewModel> TaveloApp::sharedPlayer;

namespace {

// TAVELO_AUDIO_SINK=wav:PATH renders the custom engine's audio into a WAV file
// instead of the sound server (captures, tests). PULSE_SERVER picks the server.
AudioSinkFactory audioSinkFromEnvironment() {
    const char* value = std::getenv("TAVELO_AUDIO_SINK");
    const std::string_view sink = value ? value : "";
    if (sink.starts_with("wav:") && sink.size() > 4) {
        const std::filesystem::path file(std::string(sink.substr(4)));
        return [file] { return std::make_unique<audio::WavCaptureSink>(file, audio::ClockedSink::Pacing::realTime); };
    }
    return defaultAudioSinkFactory();
}

}  // namespace

TaveloApp::TaveloApp() = default;

TaveloApp::~TaveloApp() = default;

std::shared_ptr<AudioPlayerServiceProtocol> TaveloApp::makeEngine() {
    // Only the chosen engine is created.
    if (readUseExperimentalEngine()) {
        auto environment = ExperimentalEnginePlayer::defaultEnvironment();
        environment.makeOutput = makeAudioPacketOutputFactory(audioSinkFromEnvironment());
        return ExperimentalEnginePlayer::create(std::move(environment));
    }
    return AudioPlayerMac::shared();
}

void TaveloApp::start() {
    auto& settings = foundation::SettingsStore::standard();
    auto& store = UserDefaultsKeyValueStore::standard();
    settings.set("AppleShowScrollBars", foundation::Value(std::string("WhenScrolling")));
    settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
    cloudSettings_.use();
    foundation::CloudKeyValueStore::standard().synchronize();
    history_ = SongHistoryContainer::make(foundation::appdirs::applicationSupportDirectory());
    ImageCache::shared().setDownsample(ImageCache::downsampler(800));

    engine_ = makeEngine();
    logSessionStart();
    PlaybackController::registerAudioPlayer(engine_);
    // The desktop's now-playing centre and media keys (absent without a session bus).
    nowplaying::MprisServer::Config mpris;
    mpris.desktopEntry = TAVELO_APP_ID;
    desktopNowPlaying_ = DesktopNowPlaying::start(nowplaying::NowPlayingInfoCenter::shared(), mpris);

    catalog_.use();
    spotlight_.use();
    FavoritesViewModel::Dependencies favoritesDependencies;
    favoritesDependencies.store = &store;
    favorites_ = FavoritesViewModel::create(std::move(favoritesDependencies));

    MusicLookupService::Options lookupOptions;
    lookupOptions.cacheDuration = 300;
    auto musicLookup = std::make_shared<MusicLookupService>(std::move(lookupOptions));

    auto shazamCoordinator = ShazamCoordinator::create();
    PlayerDependencies playerDependencies;
    playerDependencies.shazamCoordinator = shazamCoordinator;
    playerDependencies.metadataHandler = std::make_shared<MetadataHandler>(musicLookup, store);
    player_ = PlayerViewModel::create(engine_, musicLookup, store, std::move(playerDependencies));
    songHistory_.use();
    player_->attachHistoryContext(history_);
    player_->attachFavorites(favorites_);
    if (auto observer = std::dynamic_pointer_cast<NowPlayingObserver>(engine_)) {
        player_->addNowPlayingObserver(observer);
    } else {
        audioLogger().error(std::string("Audio service does not support now-playing updates: ") +
                            typeid(*engine_).name());
    }
    // Song recognition against the local catalog; both recognizers live as long as the application.
    recognitionService_ = std::make_shared<recognition::RecognitionService>(recognition::defaultCatalogPath());
    recognizerStream_ = AudioRecognizerStream::create(recognitionService_);
    recognizerTap_ = AudioRecognizerTap::create(recognitionService_);
    installRecognitionHooks(*shazamCoordinator, player_, recognizerTap_, recognizerStream_);

    PlaybackController::registerPlayerViewModel(player_);
    shortcutsLogger().info("Registered player view model");
    ownership_.use();
    handoff_.use();
    widgetState_.use();

    sharedFavorites = favorites_;
    sharedPlayer = player_;
    resume_ = LaunchResume::schedule(player_, favorites_, store);
    catalog_.use();
}

void TaveloApp::openLinks(const std::vector<std::string>& links) {
    auto favorites = sharedFavorites.lock();
    auto player = sharedPlayer.lock();
    if (!favorites || !player) return;
    const std::vector<Station> list = favorites->favorites();
    for (const auto& link : links) {
        IncomingURLHandler::handle(link, list, [](const PlaybackCommand& command) { PlaybackController::execute(command); });
    }
}

void TaveloApp::activate() {}

void TaveloApp::noteSingleInstanceUnavailable(const std::string& reason) {
    makeLogger("IncomingURL").info("No session bus; running without single-instance link forwarding: " + reason);
}

void TaveloApp::shutdown() {
    resume_.cancel();
    foundation::SettingsStore::standard().flush();
}

}  // namespace tavelo
