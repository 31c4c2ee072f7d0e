/*
 * Builds the services that tie the player to the desktop and to other devices, and passes them
 * their dependencies as callbacks and shared pointers. The constructor makes those that need no
 * player; startWithPlayer adds the wake watcher, widget state and intents; startDesktopBus then
 * puts the intents, handoff and search index on the bus. Call them in that order, as each step
 * uses pointers created earlier. shutdown cuts the callbacks that reach back into this object or
 * the bus.
 */
#include "Tavelo/shell/DesktopIntegration.h"

#include "Tavelo/integration/CloudPlaybackOwnershipCoordinator.h"
#include "Tavelo/integration/CloudSettingsBridge.h"
#include "Tavelo/integration/HandoffCoordinator.h"
#include "Tavelo/integration/SpotlightIndexer.h"
#include "Tavelo/integration/TaveloIntents.h"
#include "Tavelo/integration/WidgetStateService.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/model/SettingsAccessors.h"
#include "Tavelo/playback/PlaybackController.h"
#include "Tavelo/shell/DesktopBus.h"

#include "Platform/foundation/XdgPaths.h"
#include "Platform/system/DeviceInfo.h"
#include "Platform/system/WakeWatcher.h"
#include "Platform/widgets/WidgetCenter.h"

namespace tavelo {

namespace {

PlaybackCommandResult execute(const PlaybackCommand& command) { return PlaybackController::execute(command); }

}  // namespace

DesktopIntegration::DesktopIntegration(foundation::SettingsStore& settings, foundation::CloudKeyValueStore& cloud)
    : settings_(settings), cloud_(cloud) {
    auto& application = rt::NotificationCenter::shared();
    // The device name is read once; ownership and handoff get the same copied string, so they name
    // this device alike.
    deviceName_ = [name = system::deviceDisplayName()] { return name; };
    bridge_ = CloudSettingsBridge::create({&settings_, &cloud_, &application});
    spotlight_ = std::make_shared<SpotlightIndexer>();

    CloudPlaybackOwnershipCoordinator::Environment ownership;
    ownership.settings = &settings_;
    ownership.cloud = &cloud_;
    ownership.application = &application;
    ownership.workspace = &workspace_;
    ownership.deviceName = deviceName_;
    ownership.platform = system::kPlatformName;
    // Made before the handoff coordinator, which is given this pointer in its environment.
    ownership_ = CloudPlaybackOwnershipCoordinator::create(std::move(ownership));

    HandoffCoordinator::Environment handoff;
    handoff.settings = &settings_;
    handoff.cloud = &cloud_;
    handoff.ownership = ownership_;
    handoff.execute = execute;
    handoff.application = &application;
    handoff.deviceName = deviceName_;
    handoff_ = HandoffCoordinator::create(std::move(handoff));
}

DesktopIntegration::~DesktopIntegration() = default;

void DesktopIntegration::startSettingsBridge() { bridge_->start(); }

std::function<void(const std::vector<Station>&)> DesktopIntegration::reindexFavorites() {
    // The returned function shares ownership of the index, so it may outlive this object.
    return [index = spotlight_](const std::vector<Station>& list) { index->reindex(list); };
}

std::shared_ptr<PlaybackOwnershipClaiming> DesktopIntegration::ownership() const { return ownership_; }
std::shared_ptr<HandoffActivityPublishing> DesktopIntegration::handoff() const { return handoff_; }

void DesktopIntegration::startWithPlayer(std::weak_ptr<PlaybackControllerPlaybackRouting> player,
                                         ValueRequester requestValue) {
    // The player is set before start, so the coordinator already has it when it begins.
    ownership_->setPlayer(std::move(player));
    ownership_->start();
    std::string wakeError;
    // A wake is posted to workspace_, the same center the ownership coordinator was given. If no
    // watcher can be made, the failure is logged and the rest still starts.
    wakeWatcher_ = system::WakeWatcher::start(
        [this] { workspace_.post(CloudPlaybackOwnershipCoordinator::didWakeNotification); }, &wakeError);
    if (!wakeWatcher_) syncLogger().info("No system bus; wake checks of the playback owner are off: " + wakeError);

    WidgetStateService::Environment widgets;
    widgets.settings = &settings_;
    widgets.storedFavorites = [] { return PlaybackController::storedFavorites(); };
    widgets.nowPlayingStationName = [] { return PlaybackController::nowPlayingSnapshot().stationName; };
    widgets.isPlaybackActive = [] { return PlaybackController::isPlaybackActive(); };
    widgets.isAudioPlaying = [] { return PlaybackController::isAudioPlaying(); };
    widgets.cachedImage = [](const std::string& url) { return ImageCache::shared().cachedImage(url); };
    // The same directory is given to the intents below, so both sides work on one container.
    widgets.container = foundation::appdirs::sharedContainerDirectory();
    widgets.center = &rt::NotificationCenter::shared();
    widgets.reloadAllTimelines = [] { widgets::WidgetCenter::shared().reloadAllTimelines(); };
    // Has to exist before the intents are set up, because refreshWidgets below copies this
    // pointer.
    widgetState_ = WidgetStateService::create(std::move(widgets));
    widgetState_->start();

    TaveloIntents::Environment intents;
    intents.execute = execute;
    intents.storedFavorites = [] { return PlaybackController::storedFavorites(); };
    intents.isPlayingStation = [](const std::string& id) { return PlaybackController::isPlayingStation(id); };
    intents.nowPlayingSnapshot = [] { return PlaybackController::nowPlayingSnapshot(); };
    intents.isPlaybackActive = [] { return PlaybackController::isPlaybackActive(); };
    intents.startRecognition = [] { PlaybackController::startRecognition(RecognitionRequestSource::shortcut); };
    intents.recognitionSnapshot = [] { return PlaybackController::recognitionSnapshot(); };
    intents.setSleepTimer = [](std::int64_t minutes) { PlaybackController::setSleepTimer(minutes); };
    intents.cancelSleepTimer = [] { PlaybackController::cancelSleepTimer(); };
    intents.writeBufferingMode = [](BufferingMode mode) { writeBufferingMode(mode); };
    // No registered player gives nullopt, which is distinct from any phase a live player reports.
    intents.playerPhase = []() -> std::optional<PlaybackPhase> {
        auto live = PlaybackController::registeredPlayerViewModel();
        if (!live) return std::nullopt;
        return live->playbackPhase();
    };
    intents.currentStationID = []() -> std::optional<std::string> {
        auto live = PlaybackController::registeredPlayerViewModel();
        if (!live || !live->currentStation()) return std::nullopt;
        return live->currentStation()->id.uuidString();
    };
    intents.refreshWidgets = [service = widgetState_] { service->refreshNow(); };
    intents.widgetContainer = foundation::appdirs::sharedContainerDirectory();
    intents.requestValue = std::move(requestValue);
    intents_ = TaveloIntents::create(std::move(intents));
}

void DesktopIntegration::startDesktopBus(std::shared_ptr<dbus::Bus> bus, const std::string& objectPath,
                                         std::function<void()> showPanel) {
    // Copies intents_ as it stands; before startWithPlayer it would be null, and DesktopBus uses
    // it without a test.
    DesktopBus::Parts parts{intents_, handoff_, spotlight_, std::move(showPanel)};
    std::string error;
    desktopBus_ = DesktopBus::start(std::move(bus), objectPath, std::move(parts), &error);
    if (!desktopBus_) shortcutsLogger().error("Desktop intents and search are off: " + error);
    // The handler keeps a bare pointer to the bus object, so it must be removed before desktopBus_
    // is dropped; shutdown does that.
    if (desktopBus_ && handoff_)
        handoff_->setOfferHandler([bus = desktopBus_.get()](const std::optional<HandoffRecord>& r) { bus->offerHandoff(r); });
}

void DesktopIntegration::activateAction(const std::string& name) {
    // Does nothing while the bus is off, as after a failed start.
    if (desktopBus_) desktopBus_->activateAction(name);
}

void DesktopIntegration::panelDidOpen() {
    if (handoff_) handoff_->panelDidOpen();
}

void DesktopIntegration::shutdown() {
    // The watcher goes first because its callback uses this object. The offer handler is cleared
    // next, while the DesktopBus it points to still exists; in the other order an offer could
    // reach a destroyed object.
    wakeWatcher_.reset();
    if (handoff_) handoff_->setOfferHandler(nullptr);
    desktopBus_.reset();
}

}  // namespace tavelo
