/*
 * Builds the running program out of its services and passes outside requests on to them. start()
 * wires them in order of dependency: settings and cloud store, history, audio engine, favorites
 * and player, then the parts that need a finished player, such as recognition, the desktop
 * integration and the launch resume. Before it has run, links and actions find empty pointers and
 * do nothing. The object owns the services, while openLinks() and setAudioEngine() reach the
 * favorites and player through shared weak pointers. shutdown() stops the pending work and ends by
 * flushing the settings.
 */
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
#include "Tavelo/favorites/FavoritesStationChangeCoordinator.h"
#include "Tavelo/catalog/CatalogSearchService.h"
#include "Tavelo/catalog/CatalogUpdater.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/history/SongHistoryJournal.h"
#include "Tavelo/history/SongHistoryRecorder.h"
#include "Tavelo/model/ImageWork.h"
#include "Tavelo/integration/IncomingURLHandler.h"
#include "Tavelo/metadata/HistoryGuard.h"
#include "Tavelo/metadata/MetadataHandler.h"
#include "Tavelo/metadata/MusicLookupService.h"
#include "Tavelo/metadata/SongServiceLinks.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/NowPlayingObserver.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/panel/PlayerBarModel.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "Tavelo/playback/StreamFallback.h"
#include "Tavelo/shell/DesktopIntegration.h"
#include "Tavelo/recognition/RecognitionHooks.h"
#include "Platform/recognition/RecognitionSession.h"
#include "Platform/system/PushRegistration.h"
#include "Tavelo/shell/LaunchResume.h"
#include "Tavelo/shell/StaleTempFiles.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <typeinfo>

namespace tavelo {

// Weak, so these never keep the models alive: once the owners let go, lock() gives null and the
// callers return.
std::weak_ptr<FavoritesViewModel> TaveloApp::sharedFavorites;
std::weak_ptr<PlayerViewModel> TaveloApp::sharedPlayer;

namespace {

// TAVELO_AUDIO_SINK=wav:PATH renders the custom engine's audio into a WAV file
// instead of the sound server (captures, tests). PULSE_SERVER picks the server.
AudioSinkFactory audioSinkFromEnvironment() {
    const char* value = std::getenv("TAVELO_AUDIO_SINK");
    const std::string_view sink = value ? value : "";
    // The size test rejects a bare "wav:" with no path, which then gets the default sink like an
    // unset variable. For "wav:/tmp/a.wav" the path starts at index 4.
    if (sink.starts_with("wav:") && sink.size() > 4) {
        const std::filesystem::path file(std::string(sink.substr(4)));
        // The path is captured by value because the factory outlives this function; each call
        // makes a new sink on the same file.
        return [file] { return std::make_unique<audio::WavCaptureSink>(file, audio::ClockedSink::Pacing::realTime); };
    }
    return defaultAudioSinkFactory();
}

// TAVELO_CATALOG_CA=PATH trusts the certificate authorities of that PEM file for
// the catalog download as well (a private mirror, tests).
CatalogUpdater::Options catalogUpdaterOptions() {
    CatalogUpdater::Options options;
    // Left unset, the options keep their defaults.
    if (const char* ca = std::getenv("TAVELO_CATALOG_CA")) options.trustedCAFile = ca;
    return options;
}

}  // namespace

TaveloApp::TaveloApp() = default;

// Defined where the includes above make DesktopIntegration a complete type, which its unique_ptr
// needs to delete it.
TaveloApp::~TaveloApp() = default;

// Returns the engine the stored setting names at the moment of the call, so a caller that changes
// the choice must write the setting first.
std::shared_ptr<AudioPlayerServiceProtocol> TaveloApp::makeEngine() {
    // Only the chosen engine is created.
    if (readUseExperimentalEngine()) {
        // The custom engine is made on first use and then kept, so switching away and back returns
        // the same object. The audio sink variable is therefore read only at that first creation.
        if (!customEngine_) {
            auto environment = ExperimentalEnginePlayer::defaultEnvironment();
            environment.makeOutput = makeAudioPacketOutputFactory(audioSinkFromEnvironment());
            customEngine_ = ExperimentalEnginePlayer::create(std::move(environment));
        }
        return customEngine_;
    }
    return AudioPlayerMac::shared();
}

// Needs attachBus() to have been called before it if the D-Bus objects are wanted. The order below
// matters, since later steps take the results of earlier ones.
void TaveloApp::start() {
    // What a killed run left half-written; files written from now on are this run's.
    removeStaleTempFiles(std::chrono::system_clock::now());
    auto& settings = foundation::SettingsStore::standard();
    auto& store = UserDefaultsKeyValueStore::standard();
    settings.set("AppleShowScrollBars", foundation::Value(std::string("WhenScrolling")));
    settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
    auto& cloud = foundation::CloudKeyValueStore::standard();
    integration_ = std::make_unique<DesktopIntegration>(settings, cloud);
    integration_->startSettingsBridge();
    cloud.synchronize();
    history_ = makeSongHistoryContainer(foundation::appdirs::applicationSupportDirectory());
    // The journal needs a cloud folder to work in; without one the history container is used
    // alone. The container is made first because the journal takes it.
    if (const auto folder = cloud.folder()) {
        historyJournal_ = SongHistoryJournal::start(history_, *folder, rt::NotificationCenter::shared());
    }
    ImageCache::shared().setDownsample(ImageCache::downsampler(800));

    // Created before the player model, which takes it in its constructor call, and registered at
    // once so that the volume callback below can look it up.
    engine_ = makeEngine();
    logSessionStart();
    PlaybackController::registerAudioPlayer(engine_);
    // The desktop's now-playing centre and media keys (absent without a session bus).
    nowplaying::MprisServer::Config mpris;
    mpris.desktopEntry = TAVELO_APP_ID;
    desktopNowPlaying_ = DesktopNowPlaying::start(nowplaying::NowPlayingInfoCenter::shared(), mpris);
    if (desktopNowPlaying_) {
        // The media controls' volume is the volume slider's: the same setting,
        // stored and applied the same way, and followed wherever it changes.
        auto& server = desktopNowPlaying_->server();
        // Both callbacks hold the settings by reference, which works because the standard store is
        // not owned by this object. The audio player is looked up at each volume change instead of
        // being captured here.
        server.setVolumeControl([&settings] { return readMacPlayerVolume(settings); },
                                [&settings](double volume) {
                                    applyPlayerVolume(volume, settings, PlaybackController::registeredAudioPlayer());
                                });
        // Settings may change on any thread; the server is read on the main queue.
        volumeFollower_ = settings.changed(settingsKey::macPlayerVolume)
                              .connect([this, alive = std::weak_ptr<bool>(alive_)](
                                           const std::string&, const std::optional<foundation::Value>&) {
                                  // Posted work may run after this object is gone, so the weak
                                  // token is tested before any member is touched. The server
                                  // pointer is tested again because the work runs later than the
                                  // check that led here.
                                  rt::post([this, alive] {
                                      if (alive.lock() && desktopNowPlaying_) desktopNowPlaying_->server().volumeDidChange();
                                  });
                              });
    }

    FavoritesViewModel::Dependencies favoritesDependencies;
    favoritesDependencies.store = &store;
    // Comes from the integration, which must therefore exist before the favorites are created.
    favoritesDependencies.reindex = integration_->reindexFavorites();
    favoritesDependencies.catalogSearch = makeCatalogSearch();
    favoritesDependencies.makeCatalogSearch = &TaveloApp::makeCatalogSearch;
    favorites_ = FavoritesViewModel::create(std::move(favoritesDependencies));

    MusicLookupService::Options lookupOptions;
    lookupOptions.cacheDuration = 300;
    auto musicLookup = std::make_shared<MusicLookupService>(std::move(lookupOptions));

    // One coordinator serves both the player and the recognition hooks installed further down, so
    // the two share its state.
    auto shazamCoordinator = ShazamCoordinator::create();
    PlayerDependencies playerDependencies;
    playerDependencies.shazamCoordinator = shazamCoordinator;
    playerDependencies.ownership = integration_->ownership();
    playerDependencies.handoff = integration_->handoff();
    playerDependencies.metadataHandler = std::make_shared<MetadataHandler>(musicLookup, store);
    playerDependencies.decideFavoritesChange = &FavoritesStationChangeCoordinator::decide;
    playerDependencies.handleRecoveryFailed = makeStreamFallbackHandler();
    playerDependencies.spotifySearchURL = [](const std::optional<std::string>& isrc,
                                             const std::optional<std::string>& artist,
                                             const std::optional<std::string>& title) {
        // Keeps an absent value absent instead of turning it into an empty string. The views point
        // into the caller's strings and are valid only while those live.
        auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
            if (!s) return std::nullopt;
            return std::string_view(*s);
        };
        return SongServiceLinks::spotifySearchURL(view(isrc), view(artist), view(title));
    };
    SongHistoryRecorder::Dependencies historyDependencies;
    historyDependencies.settings = &store;
    historyDependencies.defaults = &settings;
    historyDependencies.imageCache = ImageCache::sharedPointer();
    historyDependencies.historyGuard = [](const std::string& artist, const std::string& title,
                                          const std::string& stationName) {
        return HistoryGuard::shouldRecord(artist, title, stationName);
    };
    auto historyRecorder = SongHistoryRecorder::create(std::move(historyDependencies));
    playerDependencies.historyRecorder = historyRecorder;
    // The dependencies are moved away here, so each of them has to be filled in above this line.
    player_ = PlayerViewModel::create(engine_, musicLookup, store, std::move(playerDependencies));
    player_->attachHistoryContext(history_);
    // Pruning otherwise waits for the panel to lose focus, which a headless run
    // or one that never opens the panel never does.
    rt::post([weak = std::weak_ptr<SongHistoryRecorder>(historyRecorder)] {
        // Held weakly, so the queued work does not prolong the recorder's life and does nothing if
        // it is already gone.
        if (auto recorder = weak.lock()) recorder->pruneIfDue();
    });
    player_->attachFavorites(favorites_);
    // An engine need not implement the observer interface. One that does not still plays, but is
    // not told about now-playing updates, and the log names its type.
    if (auto observer = std::dynamic_pointer_cast<NowPlayingObserver>(engine_)) {
        player_->addNowPlayingObserver(observer);
    } else {
        // typeid on a reference to a polymorphic object gives the actual engine class, not the
        // declared interface.
        const auto& engine = *engine_;
        audioLogger().error(std::string("Audio service does not support now-playing updates: ") +
                            typeid(engine).name());
    }
    // Song recognition against the local catalog; both recognizers live as long as the application.
    recognitionService_ = std::make_shared<recognition::RecognitionService>(recognition::defaultCatalogPath());
    // The stream and the tap recognizer share one service, and so one catalog.
    recognizerStream_ = AudioRecognizerStream::create(recognitionService_);
    recognizerTap_ = AudioRecognizerTap::create(recognitionService_);
    // Without a song catalog nothing can be named: recognition is not available.
    installRecognitionHooks(*shazamCoordinator, player_, recognizerTap_, recognizerStream_, {},
                            [service = recognitionService_] { return service->catalogInstalled(); });

    PlaybackController::registerPlayerViewModel(player_);
    integration_->startWithPlayer(player_, valueRequester_);
    // Runs after startWithPlayer(), and only if a bus was attached; without one the program goes
    // on with no intents or search on D-Bus.
    if (bus_) integration_->startDesktopBus(bus_, busObjectPath_, [this] { showPanel(); });

    // Published only once the player is fully wired, so a link or engine change cannot reach a
    // half-built one. Links that arrive before this point are dropped by openLinks().
    sharedFavorites = favorites_;
    sharedPlayer = player_;
    // The store is passed by reference into delayed work; the returned handle is kept so that
    // shutdown() can cancel it.
    resume_ = LaunchResume::schedule(player_, favorites_, store);
    catalogUpdater_ = CatalogUpdater::create(catalogUpdaterOptions());
    catalogUpdater_->scheduleCheck();
}

std::shared_ptr<StationSearchServiceProtocol> TaveloApp::makeCatalogSearch() {
    return std::make_shared<CatalogSearchService>();
}

void TaveloApp::openLinks(const std::vector<std::string>& links) {
    auto favorites = sharedFavorites.lock();
    auto player = sharedPlayer.lock();
    if (!favorites || !player) return;
    // One copy of the list serves all the links, so a favorite added while handling the first link
    // is not seen by the second.
    const std::vector<Station> list = favorites->favorites();
    for (const auto& link : links) {
        IncomingURLHandler::handle(link, list, [](const PlaybackCommand& command) { PlaybackController::execute(command); });
    }
}

void TaveloApp::activate() {
    // The panel posts the activation notifications as it takes focus; without
    // one (headless) the activation is posted here.
    if (panel_.reopen) {
        panel_.reopen();
    } else {
        rt::NotificationCenter::shared().post(notification::applicationWillBecomeActive);
    }
}

void TaveloApp::showPanel() {
    if (panel_.show) {
        panel_.show();
    } else {
        // With no panel to show, the activation notification is posted alone, as in activate().
        rt::NotificationCenter::shared().post(notification::applicationWillBecomeActive);
    }
}

void TaveloApp::registerForRemoteNotifications() {
    system::PushRegistration handlers;
    // Both outcomes go to standard error as one line each, the success line built from a byte
    // count and the failure line from the reason.
    handlers.registered = [](std::size_t bytes) { std::fprintf(stderr, "%s\n", system::pushRegisteredLine(bytes).c_str()); };
    handlers.failed = [](const std::string& reason) {
        std::fprintf(stderr, "%s\n", system::pushFailedLine(reason).c_str());
    };
    system::registerForRemoteNotifications(handlers);
}

void TaveloApp::setAudioEngine(bool custom) {
    // Must come before makeEngine(), which reads this setting back. With custom true, the call
    // below returns the custom engine, creating it on the first switch. If no player exists yet,
    // the stored choice simply waits for start().
    writeUseExperimentalEngine(custom);
    auto player = sharedPlayer.lock();
    if (!player) return;
    player->switchAudioEngine(makeEngine());
}

void TaveloApp::panelDidOpen() {
    // The integration is null until start() has created it, so an earlier call is ignored.
    if (integration_) integration_->panelDidOpen();
}

void TaveloApp::scheduleCatalogCheck() {
    if (catalogUpdater_) catalogUpdater_->scheduleCheck();
}

void TaveloApp::activateAction(const std::string& name) {
    if (integration_) integration_->activateAction(name);
}

void TaveloApp::attachBus(std::shared_ptr<dbus::Bus> bus, std::string objectPath) {
    // Only stores the connection and path; start() reads them once, so attaching a bus after it
    // publishes nothing.
    bus_ = std::move(bus);
    busObjectPath_ = std::move(objectPath);
}

void TaveloApp::noteSingleInstanceUnavailable(const std::string& reason) {
    makeLogger("IncomingURL").info("No session bus; running without single-instance link forwarding: " + reason);
}

void TaveloApp::shutdown() {
    // Cancelled first, so a quit within the launch delay does not start playback during the
    // shutdown.
    resume_.cancel();
    // Posted while the integration is still running, so observers can do their last work before
    // the services stop.
    rt::NotificationCenter::shared().post(notification::applicationWillTerminate);
    if (integration_) integration_->shutdown();
    // From here on a volume change no longer posts work for the media controls.
    volumeFollower_.disconnect();
    finishImageWork();
    // Last, so that settings written by the steps above are included.
    foundation::SettingsStore::standard().flush();
}

}  // namespace tavelo
