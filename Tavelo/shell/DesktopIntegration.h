#pragma once

#include "Platform/runtime/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {

namespace dbus {
class Bus;
}  // namespace dbus

namespace foundation {
class CloudKeyValueStore;
class SettingsStore;
}  // namespace foundation
namespace system {
class WakeWatcher;
}

class CloudPlaybackOwnershipCoordinator;
class CloudSettingsBridge;
class DesktopBus;
class HandoffCoordinator;
class HandoffActivityPublishing;
class PlaybackControllerPlaybackRouting;
class PlaybackOwnershipClaiming;
class SpotlightIndexer;
struct Station;
class TaveloIntents;
class WidgetStateService;

// The services that tie the program to the desktop and the user's other
// computers, created and started by the start-up in its order: the settings
// bridge, the player's ownership and Handoff publishers, then (with the
// player) the ownership claim, wake checks, widget files, intents and the
// desktop's D-Bus objects. Main thread.
class DesktopIntegration {
public:
    using ValueRequester = std::function<std::function<void()>(
        const std::string& prompt, const std::vector<std::pair<std::string, std::string>>& choices,
        std::function<void(std::optional<std::string>)> answer)>;  // returns what closes the question

    DesktopIntegration(foundation::SettingsStore& settings, foundation::CloudKeyValueStore& cloud);
    ~DesktopIntegration();

    // Right after the settings defaults are registered.
    void startSettingsBridge();
    // The favorites list's search index.
    std::function<void(const std::vector<Station>&)> reindexFavorites();
    // What the player reports its starts and state to.
    std::shared_ptr<PlaybackOwnershipClaiming> ownership() const;
    std::shared_ptr<HandoffActivityPublishing> handoff() const;
    // Once the player is registered with the playback controller.
    void startWithPlayer(std::weak_ptr<PlaybackControllerPlaybackRouting> player, ValueRequester requestValue);
    // The intents and search on the application's session bus connection.
    void startDesktopBus(std::shared_ptr<dbus::Bus> bus, const std::string& objectPath, std::function<void()> showPanel);
    void activateAction(const std::string& name);
    // The panel opened: the Handoff activity becomes current.
    void panelDidOpen();
    void shutdown();

private:
    foundation::SettingsStore& settings_;
    foundation::CloudKeyValueStore& cloud_;
    rt::NotificationCenter workspace_;  // system wake
    std::function<std::optional<std::string>()> deviceName_;
    std::shared_ptr<CloudSettingsBridge> bridge_;
    std::shared_ptr<SpotlightIndexer> spotlight_;
    std::shared_ptr<CloudPlaybackOwnershipCoordinator> ownership_;
    std::shared_ptr<HandoffCoordinator> handoff_;
    std::unique_ptr<system::WakeWatcher> wakeWatcher_;
    std::shared_ptr<WidgetStateService> widgetState_;
    std::shared_ptr<TaveloIntents> intents_;
    std::unique_ptr<DesktopBus> desktopBus_;
};

}  // namespace tavelo
