#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sdbus {
class IObject;
class IProxy;
}  // namespace sdbus

namespace tavelo {

namespace dbus {
class Bus;
}  // namespace dbus

class HandoffCoordinator;
struct HandoffRecord;
class SpotlightIndexer;
class TaveloIntents;

// The application's D-Bus face for the desktop: the intents
// (app.tavelo.Tavelo.Intents at /app/tavelo/Tavelo) and GNOME Shell's search
// provider (/app/tavelo/Tavelo/SearchProvider), on the application's session
// bus connection. Calls arrive on the bus thread and run on the main queue;
// replies go out when the intent ends; a question an intent asks closes as
// cancelled when its caller leaves the bus. Outside input: every value is
// checked by the intent it reaches.
class DesktopBus {
public:
    static constexpr const char* intentsInterface = "app.tavelo.Tavelo.Intents";
    static constexpr const char* searchProviderPath = "/app/tavelo/Tavelo/SearchProvider";

    struct Parts {
        std::shared_ptr<TaveloIntents> intents;
        std::shared_ptr<HandoffCoordinator> handoff;
        std::shared_ptr<SpotlightIndexer> index;
        std::function<void()> showPanel;  // brings the application forward: shows, never hides, the panel
    };

    // Nothing (and error set) when the objects cannot be registered.
    static std::unique_ptr<DesktopBus> start(std::shared_ptr<dbus::Bus> bus, const std::string& objectPath,
                                             Parts parts, std::string* error = nullptr);
    ~DesktopBus();

    // Runs the launcher action of that name (as ActivateAction asks); its
    // answer or error shows as a desktop notification.
    void activateAction(const std::string& name);

    // Another device's activity as a notification with a "Continue" action
    // that continues it here; nothing closes the one shown.
    void offerHandoff(const std::optional<HandoffRecord>& record);

private:
    DesktopBus() = default;
    void notify(const std::string& summary, const std::string& body);

    std::shared_ptr<dbus::Bus> bus_;
    std::shared_ptr<Parts> parts_;
    std::unique_ptr<sdbus::IObject> intents_;
    std::unique_ptr<sdbus::IObject> search_;
    std::unique_ptr<sdbus::IProxy> notifications_;
    std::shared_ptr<std::uint32_t> handoffNotification_ = std::make_shared<std::uint32_t>(0);  // 0: none shown
};

}  // namespace tavelo
