#pragma once

#include "Tavelo/integration/HandoffRecord.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/playback/PlaybackPublishing.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class CloudPlaybackOwnershipCoordinator;

namespace foundation {
class CloudKeyValueStore;
class SettingsStore;
}  // namespace foundation

// Publishes what plays here as the now-playing activity (one record in the
// cloud store that the user's other devices read) and continues another
// device's activity here. Main thread only.
class HandoffCoordinator final : public HandoffActivityPublishing,
                                 public std::enable_shared_from_this<HandoffCoordinator> {
public:
    using Execute = std::function<PlaybackCommandResult(const PlaybackCommand&)>;

    struct Environment {
        foundation::SettingsStore* settings = nullptr;
        foundation::CloudKeyValueStore* cloud = nullptr;
        std::shared_ptr<CloudPlaybackOwnershipCoordinator> ownership;
        Execute execute;                                // the playback controller
        rt::NotificationCenter* application = nullptr;  // "applicationWillBecomeActive"
        std::function<std::optional<std::string>()> deviceName;
    };

    static std::shared_ptr<HandoffCoordinator> create(Environment environment);

    void updateActivity(const std::optional<Station>& station, bool active, const std::optional<std::string>& artist,
                        const std::optional<std::string>& title) override;
    void withdrawActivity();
    // Continues the activity another device published; false when there is
    // none to continue (absent, unreadable, or our own).
    bool continueActivity();
    // The payload of a continued record, texts cut to their limits.
    std::optional<HandoffPayload> decodePayload(const HandoffRecord& record);
    bool continuePayload(const HandoffPayload& payload);
    // Makes the activity current again (nothing without one).
    void panelDidOpen();

    const std::optional<HandoffPayload>& lastPayload() const { return lastPayload_; }

private:
    explicit HandoffCoordinator(Environment environment);
    void makeCurrent();

    struct Continued {
        std::string key;
        double at = 0;
    };

    Environment env_;
    log::Logger logger_{"Handoff"};
    std::optional<HandoffRecord> activity_;
    std::optional<HandoffPayload> lastPayload_;
    std::optional<Continued> lastContinued_;
    rt::ObserverToken activationObserver_;
};

}  // namespace tavelo
