/*
 * Lets a device that starts playing silence the others by passing claims through one cloud key. A
 * local start goes through noteLocalPlaybackStarted, which publishes after a short delay, or
 * publishHandoffClaim, which publishes at once. Store changes, activation and wake lead to
 * evaluateRemoteClaim, which stops the local player when a newer claim from another device
 * applies. Both directions share the last local start time and the set of handled claim IDs.
 * start() hooks up the observers, and queued work holds weak pointers, so it does nothing once the
 * coordinator is gone.
 */
#include "Tavelo/integration/CloudPlaybackOwnershipCoordinator.h"

#include "Tavelo/integration/PlaybackDeviceID.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"

#include <algorithm>
#include <chrono>

namespace tavelo {

namespace {

constexpr double kClaimLifetime = 300;
constexpr double kPublishDelay = 0.8;
constexpr double kRepeatSpacing = 2.5;
constexpr double kHandoffGuard = 5;

rt::Duration seconds(double s) {
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
}

std::optional<std::string> stationText(const std::optional<Uuid>& id) {
    if (!id) return std::nullopt;
    return id->uuidString();
}

}  // namespace

// start() and the delayed tasks call weak_from_this, which gives a usable pointer only while a
// shared_ptr owns the object.
std::shared_ptr<CloudPlaybackOwnershipCoordinator> CloudPlaybackOwnershipCoordinator::create(Environment environment) {
    return std::shared_ptr<CloudPlaybackOwnershipCoordinator>(
        new CloudPlaybackOwnershipCoordinator(std::move(environment)));
}

CloudPlaybackOwnershipCoordinator::CloudPlaybackOwnershipCoordinator(Environment environment)
    : env_(std::move(environment)) {}

std::string CloudPlaybackOwnershipCoordinator::deviceID() const { return playbackDeviceID(*env_.settings); }

bool CloudPlaybackOwnershipCoordinator::stopOtherDevicesOnPlay() const {
    return env_.settings->boolValue(settingsKey::stopOtherDevicesOnPlay);
}

void CloudPlaybackOwnershipCoordinator::synchronizeAndEvaluate() {
    env_.cloud->synchronize();
    evaluateRemoteClaim();
}

// A second call does nothing, so observers are not registered twice. The first evaluation picks up
// a claim that was already in the store, for which no change notification need arrive.
void CloudPlaybackOwnershipCoordinator::start() {
    if (started_) return;
    started_ = true;
    synchronizeAndEvaluate();
    auto weak = weak_from_this();
    // Each observer only queues the work, so it runs after the poster returned.
    cloudObserver_ = env_.cloud->observeExternalChanges([weak](const rt::Notification& n) {
        rt::post([weak, n] {
            if (auto self = weak.lock()) self->handleCloudChange(n);
        });
    });
    if (env_.application) {
        foregroundObserver_ = env_.application->addObserver(notification::applicationWillBecomeActive,
                                                            [weak](const rt::Notification&) {
                                                                rt::post([weak] {
                                                                    if (auto self = weak.lock())
                                                                        self->synchronizeAndEvaluate();
                                                                });
                                                            });
    }
    if (env_.workspace) {
        wakeObserver_ = env_.workspace->addObserver(didWakeNotification, [weak](const rt::Notification&) {
            rt::post([weak] {
                if (auto self = weak.lock()) self->handleWake();
            });
        });
    }
}

// The random ID lets a claim be told apart from an earlier one for the same station. The caller
// passes the start time, so a claim published later still carries the moment playback began.
PlaybackOwnershipClaim CloudPlaybackOwnershipCoordinator::makeClaim(const std::optional<std::string>& stationID,
                                                                    double now) const {
    PlaybackOwnershipClaim claim;
    claim.claimID = Uuid::random().uuidString();
    claim.deviceID = deviceID();
    auto name = env_.deviceName ? env_.deviceName() : std::nullopt;
    claim.deviceName = name && !name->empty() ? *name : "Linux";
    claim.platform = env_.platform;
    claim.stationID = stationID;
    claim.createdAt = now;
    claim.expiresAt = now + kClaimLifetime;
    return claim;
}

void CloudPlaybackOwnershipCoordinator::cancelPendingClaim() {
    if (pendingClaimTask_) pendingClaimTask_->cancel();
    pendingClaimTask_.reset();
    pendingClaimStationID_.reset();
}

void CloudPlaybackOwnershipCoordinator::noteLocalPlaybackStarted(const std::optional<Uuid>& stationID) {
    const double now = wallSecondsNow();
    const auto station = stationText(stationID);
    // Recorded before the early returns: even a start that publishes nothing must outrank claims
    // created before it.
    lastLocalPlaybackStartedAt_ = now;
    // The handoff has already announced this start. After a handoff at 100, a start of the same
    // station at 104 is skipped, while one at 105 goes on to the normal path.
    if (now - lastHandoffClaimAt_ < kHandoffGuard && station == lastHandoffStationID_) return;
    if (!stopOtherDevicesOnPlay()) {
        cancelPendingClaim();
        return;
    }
    // Another start of the same station does not push the publish time back; a different station
    // replaces the waiting claim.
    if (pendingClaimTask_) {
        if (pendingClaimStationID_ == station) return;  // the first start's claim stands
        pendingClaimTask_->cancel();
    }
    pendingClaimTask_.reset();
    pendingClaimStationID_.reset();

    const PlaybackOwnershipClaim claim = makeClaim(station, now);
    double delay = kPublishDelay;
    // Repeats of one station are spaced out from the last publish. With that at 100, a start at
    // 101 waits max(0.8, 1.5) = 1.5 seconds, and one at 102 waits the usual 0.8. The check above
    // zero keeps a start without a station from matching when nothing has been published yet.
    if (station == lastPublishedStationID_ && lastPublishedClaimAt_ > 0) {
        delay = std::max(kPublishDelay, lastPublishedClaimAt_ + kRepeatSpacing - now);
    }
    pendingClaimStationID_ = station;
    auto weak = weak_from_this();
    // The closure needs the task's own handle, which postAfter returns only after the closure is
    // built, so both share this holder.
    auto holder = std::make_shared<rt::Cancellable>();
    *holder = rt::postAfter(seconds(delay), [weak, claim, holder] {
        auto self = weak.lock();
        if (!self || holder->isCancelled()) return;
        if (!self->stopOtherDevicesOnPlay()) {
            // Published nothing; with the setting off nothing else would ever
            // clear the record, and a later start of this station would stay
            // silent, so it is cleared here.
            self->pendingClaimTask_.reset();
            self->pendingClaimStationID_.reset();
            return;
        }
        self->publishClaim(claim);
        self->pendingClaimTask_.reset();
        self->pendingClaimStationID_.reset();
    });
    pendingClaimTask_ = *holder;
}

void CloudPlaybackOwnershipCoordinator::publishClaim(const PlaybackOwnershipClaim& claim) {
    const std::string bytes = claim.encode();
    // Marked as handled before it is stored, so this device ignores its own claim when the store
    // reports it back.
    handledClaimIDs_.insert(claim.claimID);
    bool stored = env_.cloud->set(claimKey, foundation::Value(foundation::Data(bytes.begin(), bytes.end())));
    // synchronize() stands first so that it runs even when set() failed; the combined result is
    // used just for the log.
    const bool synchronized = env_.cloud->synchronize() && stored;
    lastPublishedClaimAt_ = wallSecondsNow();
    lastPublishedStationID_ = claim.stationID;
    logger_.info("Published playback owner claim stationID=" + claim.stationID.value_or("none") +
                 " synchronize=" + (synchronized ? "1" : "0"));
}

// Publishes without delay and without asking the setting. Dropping the pending claim first keeps
// an older ordinary claim from overwriting the handoff under the same key.
void CloudPlaybackOwnershipCoordinator::publishHandoffClaim(const std::optional<Uuid>& stationID,
                                                           const std::string& targetDeviceID) {
    const double now = wallSecondsNow();
    const auto station = stationText(stationID);
    lastLocalPlaybackStartedAt_ = now;
    lastHandoffClaimAt_ = now;
    lastHandoffStationID_ = station;
    cancelPendingClaim();
    PlaybackOwnershipClaim claim = makeClaim(station, now);
    claim.reason = "handoff";
    claim.targetDeviceID = targetDeviceID;
    publishClaim(claim);
}

// A record that cannot be decoded is logged and then treated like a missing one, so it never stops
// playback.
std::optional<PlaybackOwnershipClaim> CloudPlaybackOwnershipCoordinator::readRemoteClaim() {
    const auto data = env_.cloud->data(claimKey);
    if (!data) return std::nullopt;
    std::string error;
    auto claim = PlaybackOwnershipClaim::decode(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &error);
    if (!claim) logger_.error("Failed to decode playback owner claim: " + error);
    return claim;
}

void CloudPlaybackOwnershipCoordinator::evaluateRemoteClaim() {
    const auto claim = readRemoteClaim();
    if (!claim) return;
    // A claim gets into this set when published here or acted upon. One turned down by the tests
    // below stays out, so a later evaluation can still act on it, for instance once the setting is
    // on.
    if (handledClaimIDs_.contains(claim->claimID)) return;
    const std::string own = deviceID();
    const double last = lastLocalPlaybackStartedAt_;
    const double now = wallSecondsNow();
    const bool settingOn = stopOtherDevicesOnPlay();
    auto player = player_.lock();
    const bool active = player && isActive(player->playbackPhase());

    // A handoff naming this device works even with the setting off. One naming another device
    // counts as an ordinary claim and needs the setting.
    const bool aimedHere = claim->reason == "handoff" && claim->targetDeviceID == own;
    if (!aimedHere && !settingOn) return;
    if (!active) return;
    if (claim->deviceID == own) return;
    if (!(claim->expiresAt > now)) return;
    // The later start wins and a tie keeps playing here: with a local start at 100, a claim
    // created at 100 is ignored and one at 101 stops the player. Zero means no local start is on
    // record, so creation time does not matter.
    if (!(last <= 0 || last < claim->createdAt)) return;

    handledClaimIDs_.insert(claim->claimID);
    logger_.info("Stopping local playback due to remote owner device=" + claim->deviceName +
                 " platform=" + claim->platform + " stationID=" + claim->stationID.value_or("none"));
    // Without this, a claim still waiting for its delay could go out after this device has given
    // up playback.
    cancelPendingClaim();
    lastLocalPlaybackStartedAt_ = 0;
    player->stop();
}

void CloudPlaybackOwnershipCoordinator::handleCloudChange(const rt::Notification& notification) {
    // A notification that carries no key list might concern the claim, so it is evaluated anyway.
    if (auto keys = foundation::CloudKeyValueStore::changedKeys(notification)) {
        if (std::find(keys->begin(), keys->end(), claimKey) == keys->end()) return;
    }
    evaluateRemoteClaim();
}

// Checks at once, then 2 seconds later and again 8 seconds after that, so a claim that reaches the
// store late is still noticed. A new wake cancels the running series and begins another.
void CloudPlaybackOwnershipCoordinator::handleWake() {
    synchronizeAndEvaluate();
    if (wakeRecheckTask_) wakeRecheckTask_->cancel();
    wakeRecheckTask_.reset();
    scheduleWakeRecheck(2, 2);
}

void CloudPlaybackOwnershipCoordinator::scheduleWakeRecheck(double delaySeconds, int remaining) {
    auto weak = weak_from_this();
    auto holder = std::make_shared<rt::Cancellable>();
    *holder = rt::postAfter(seconds(delaySeconds), [weak, holder, remaining] {
        auto self = weak.lock();
        if (!self || holder->isCancelled()) return;
        self->synchronizeAndEvaluate();
        // The count includes the check just made: starting from 2, the first run schedules one
        // more with 1, and that run ends the series.
        if (remaining > 1) {
            self->scheduleWakeRecheck(8, remaining - 1);
        } else {
            self->wakeRecheckTask_.reset();
        }
    });
    wakeRecheckTask_ = *holder;
}

}  // namespace tavelo
