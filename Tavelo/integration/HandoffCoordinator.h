#pragma once

#include "Tavelo/integration/HandoffRecord.h"
#include "Tavelo/model/PlaybackCommand.h"
#include "Tavelo/model/Station.h"
#include "Tavelo/playback/PlaybackPublishing.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/Cancellable.h"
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

    // A record is offered and continued only while it is this young; the
    // publisher makes its record current again well within that time.
    static constexpr double recordLifetimeSeconds = 600;
    static constexpr double refreshSeconds = 300;

    static std::shared_ptr<HandoffCoordinator> create(Environment environment);
    ~HandoffCoordinator() override;

    // Shows another device's live activity (once per device and station), and
    // nothing when it is gone. Called at once with the record there is now.
    using Offer = std::function<void(const std::optional<HandoffRecord>&)>;
    void setOfferHandler(Offer offer);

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
    // Another device's readable record within its lifetime; `quiet` leaves out
    // the log lines of records that are not continued.
    std::optional<HandoffRecord> liveRecord(bool quiet);
    void checkOffer();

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
    rt::ObserverToken terminationObserver_;
    rt::ObserverToken cloudObserver_;
    rt::Cancellable refresh_;
    Offer offer_;
    std::optional<std::string> offered_;  // device and station of the record shown
};

}  // namespace tavelo
