/*
 * Declares the coordinator that ties this device's playback to a claim shared through the cloud
 * store. The stores, notification centers and device name come in through Environment, and the
 * player is set separately by setPlayer. Local playback starts reach it through the
 * PlaybackOwnershipClaiming interface, while HandoffCoordinator calls publishHandoffClaim directly
 * once it has continued another device's activity.
 */
#pragma once

#include "Tavelo/integration/PlaybackOwnershipClaim.h"
#include "Tavelo/model/Uuid.h"
#include "Tavelo/playback/PlaybackControllerPlaybackRouting.h"
#include "Tavelo/playback/PlaybackPublishing.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/Cancellable.h"
#include "Platform/runtime/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavelo {

namespace foundation {
// Forward declarations are enough here because Environment holds these stores only as pointers.
class CloudKeyValueStore;
class SettingsStore;
}  // namespace foundation

// Publishes in the cloud store that this device now plays, and stops local
// playback when another device's claim entitles it to. Main thread only.
class CloudPlaybackOwnershipCoordinator final : public PlaybackOwnershipClaiming,
                                                public std::enable_shared_from_this<CloudPlaybackOwnershipCoordinator> {
public:
    static constexpr const char* claimKey = "tavelo.playbackOwner.v1";
    // The workspace's wake notification, posted on Environment::workspace.
    static constexpr const char* didWakeNotification = "NSWorkspaceDidWakeNotification";

    // The four pointers are plain and not owned, so whoever fills this in must keep the objects
    // alive as long as the coordinator uses them.
    struct Environment {
        foundation::SettingsStore* settings = nullptr;
        foundation::CloudKeyValueStore* cloud = nullptr;
        rt::NotificationCenter* application = nullptr;  // "applicationWillBecomeActive"
        rt::NotificationCenter* workspace = nullptr;    // didWakeNotification
        std::function<std::optional<std::string>()> deviceName;
        std::string platform = "linux";
    };

    // The constructor is private, so instances are made here and held by shared_ptr, which
    // weak_from_this and shared_from_this depend on.
    static std::shared_ptr<CloudPlaybackOwnershipCoordinator> create(Environment environment);

    // Held weakly, so the coordinator does not keep the player alive; the caller must own it
    // elsewhere. A second call replaces the first player.
    void setPlayer(std::weak_ptr<PlaybackControllerPlaybackRouting> player) { player_ = std::move(player); }
    void start();
    void noteLocalPlaybackStarted(const std::optional<Uuid>& stationID) override;
    // Not part of the claiming interface. The handoff code passes the device that published the
    // activity as the target, and no station when its ID is not a valid UUID.
    void publishHandoffClaim(const std::optional<Uuid>& stationID, const std::string& targetDeviceID);

    void evaluateRemoteClaim();
    std::optional<PlaybackOwnershipClaim> readRemoteClaim();
    void handleCloudChange(const rt::Notification& notification);
    void handleWake();

    std::string deviceID() const;
    // Tells whether a task is stored, not whether it has run, so pendingClaimTask_ has to be reset
    // for this to turn false.
    bool hasPendingClaim() const { return pendingClaimTask_.has_value(); }

private:
    explicit CloudPlaybackOwnershipCoordinator(Environment environment);
    PlaybackOwnershipClaim makeClaim(const std::optional<std::string>& stationID, double now) const;
    void publishClaim(const PlaybackOwnershipClaim& claim);
    void cancelPendingClaim();
    bool stopOtherDevicesOnPlay() const;
    void synchronizeAndEvaluate();
    void scheduleWakeRecheck(double delaySeconds, int remaining);

    Environment env_;
    log::Logger logger_{"CloudPlaybackOwnership"};
    std::weak_ptr<PlaybackControllerPlaybackRouting> player_;
    bool started_ = false;
    double lastLocalPlaybackStartedAt_ = 0;
    double lastPublishedClaimAt_ = 0;
    std::optional<std::string> lastPublishedStationID_;
    std::set<std::string> handledClaimIDs_;
    std::optional<rt::Cancellable> pendingClaimTask_;
    std::optional<std::string> pendingClaimStationID_;
    double lastHandoffClaimAt_ = 0;
    std::optional<std::string> lastHandoffStationID_;
    rt::ObserverToken cloudObserver_, foregroundObserver_, wakeObserver_;
    std::optional<rt::Cancellable> wakeRecheckTask_;
};

}  // namespace tavelo
