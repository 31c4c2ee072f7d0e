/*
 * Publishes what plays on this device as a record in the cloud store, and lets this device take
 * over what another one published. Outgoing, updateActivity builds the record and makeCurrent
 * stamps, writes and keeps refreshing it until withdrawActivity ends it. Incoming, liveRecord
 * filters the stored record for both checkOffer, which shows it, and continueActivity, which plays
 * it. Both directions use the same cloud key, so the source device ID decides whether a record is
 * our own.
 */
#include "Tavelo/integration/HandoffCoordinator.h"

#include "Tavelo/integration/CloudPlaybackOwnershipCoordinator.h"
#include "Tavelo/integration/IncomingURLHandler.h"
#include "Tavelo/integration/PlaybackDeviceID.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/Uuid.h"

#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/text/Graphemes.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tavelo {

namespace {

// Counted in graphemes, not bytes, so a cut never splits a visible character.
constexpr std::size_t kTextLimit = 200;
constexpr double kDuplicateWindow = 3;

// An absent text stays absent instead of turning into an empty one.
std::optional<std::string> cut(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return text::prefixGraphemes(*text, kTextLimit);
}

}  // namespace

// The observers are registered here and not in the constructor because the weak pointer they
// capture exists only once a shared_ptr owns the object. The application center is optional, the
// cloud store is not.
std::shared_ptr<HandoffCoordinator> HandoffCoordinator::create(Environment environment) {
    auto coordinator = std::shared_ptr<HandoffCoordinator>(new HandoffCoordinator(std::move(environment)));
    if (coordinator->env_.application) {
        std::weak_ptr<HandoffCoordinator> weak = coordinator;
        coordinator->activationObserver_ = coordinator->env_.application->addObserver(
            notification::applicationWillBecomeActive, [weak](const rt::Notification&) {
                rt::post([weak] {
                    if (auto self = weak.lock(); self && self->activity_) self->makeCurrent();
                });
            });
        // Synchronous: a record left behind would offer a stream nobody plays.
        coordinator->terminationObserver_ = coordinator->env_.application->addObserver(
            notification::applicationWillTerminate, [weak](const rt::Notification&) {
                if (auto self = weak.lock()) self->withdrawActivity();
            });
    }
    std::weak_ptr<HandoffCoordinator> weak = coordinator;
    coordinator->cloudObserver_ = coordinator->env_.cloud->observeExternalChanges([weak](const rt::Notification& n) {
        const auto keys = foundation::CloudKeyValueStore::changedKeys(n);
        // A notification that lists no keys may concern our record, so it is checked as well.
        if (keys && std::find(keys->begin(), keys->end(), HandoffRecord::activityType) == keys->end()) return;
        if (auto self = weak.lock()) self->checkOffer();
    });
    return coordinator;
}

HandoffCoordinator::HandoffCoordinator(Environment environment) : env_(std::move(environment)) {}

HandoffCoordinator::~HandoffCoordinator() { refresh_.cancel(); }

// Runs on every new activity, on activation, when the panel opens and from its own timer. Each run
// cancels the pending timer before setting another, so there is never more than one refresh chain,
// and the chain ends once activity_ is empty.
void HandoffCoordinator::makeCurrent() {
    if (!activity_) return;
    // Other devices measure the record's age from this stamp, so each write needs a fresh one.
    activity_->madeCurrentAt = wallSecondsNow();
    const std::string bytes = activity_->encode();
    env_.cloud->set(HandoffRecord::activityType, foundation::Value(foundation::Data(bytes.begin(), bytes.end())));
    // Kept current while it lasts, so the other devices do not take it for stale.
    refresh_.cancel();
    std::weak_ptr<HandoffCoordinator> weak = weak_from_this();
    // Refreshing after 300 seconds stays well inside the 600 second lifetime: a record stamped at
    // 1000 is renewed around 1300, while readers would accept it until 1600.
    refresh_ = rt::postAfter(std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(refreshSeconds)),
                             [weak] {
                                 if (auto self = weak.lock()) self->makeCurrent();
                             });
}

std::optional<HandoffRecord> HandoffCoordinator::liveRecord(bool quiet) {
    const auto data = env_.cloud->data(HandoffRecord::activityType);
    if (!data) return std::nullopt;
    std::string error;
    auto record =
        HandoffRecord::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &error);
    if (!record) {
        if (!quiet) logger_.error("Ignoring unreadable handoff activity: " + error);
        return std::nullopt;
    }
    // Every device writes to the same key, so without this check we would offer the user our own
    // playback.
    if (record->payload.sourceDeviceID == playbackDeviceID(*env_.settings)) {
        if (!quiet) logger_.info("Ignoring own handoff activity");
        return std::nullopt;
    }
    // A device that quit or crashed while playing leaves its record behind;
    // one dated far ahead (a wrong clock) is no more trustworthy.
    const double age = wallSecondsNow() - record->madeCurrentAt;
    // Written as a negated comparison so that an age that is not a number is refused too. Ages of
    // 600 and -600 pass, 601 and -601 do not. A record without a time decodes as 0 and so counts
    // as stale.
    if (!(std::abs(age) <= recordLifetimeSeconds)) {
        // The age is clamped before rounding because llround has no defined result for values
        // beyond the range of long long.
        if (!quiet)
            logger_.info("Ignoring stale handoff activity from=" + record->payload.sourceDeviceID +
                         " age=" + (std::isfinite(age) ? std::to_string(std::llround(std::clamp(age, -1e12, 1e12))) : "?") + "s");
        return std::nullopt;
    }
    return record;
}

void HandoffCoordinator::setOfferHandler(Offer offer) {
    offer_ = std::move(offer);
    // Forgetting what was shown lets a new handler receive a record that the former one already
    // got. When no record is live, the handler is not called at all.
    offered_.reset();
    checkOffer();
}

void HandoffCoordinator::checkOffer() {
    if (!offer_) return;
    const auto record = liveRecord(true);
    if (!record) {
        // The handler hears that the activity is gone only if it was shown one, and only once.
        if (offered_) {
            offered_.reset();
            offer_(std::nullopt);
        }
        return;
    }
    // Leaves out time, artist and title, so a refresh or a new song does not show the offer again.
    // Going from "A|S1" to "A|S2" does.
    const std::string key = record->payload.sourceDeviceID + "|" + record->payload.stationID;
    if (offered_ == key) return;
    // Set before the handler runs, so a check triggered from inside the handler does not offer the
    // same record twice.
    offered_ = key;
    // The texts were written by another device, so their length is limited again on a copy before
    // they are displayed.
    HandoffRecord shown = *record;
    shown.payload.stationName = text::prefixGraphemes(shown.payload.stationName, kTextLimit);
    shown.payload.nowPlayingArtist = cut(shown.payload.nowPlayingArtist);
    shown.payload.nowPlayingTitle = cut(shown.payload.nowPlayingTitle);
    shown.title = text::prefixGraphemes(shown.title, kTextLimit);
    shown.device = text::prefixGraphemes(shown.device, kTextLimit);
    offer_(shown);
}

void HandoffCoordinator::updateActivity(const std::optional<Station>& station, bool active,
                                        const std::optional<std::string>& artist,
                                        const std::optional<std::string>& title) {
    if (!active || !station) {
        withdrawActivity();
        return;
    }
    HandoffPayload payload;
    payload.stationID = station->id.uuidString();
    payload.stationName = text::prefixGraphemes(station->name, kTextLimit);
    payload.streamURL = station->streamURL;
    payload.favicon = station->favicon;
    payload.sourceDeviceID = playbackDeviceID(*env_.settings);
    payload.nowPlayingArtist = cut(artist);
    payload.nowPlayingTitle = cut(title);
    // Repeated reports of the same state cause no cloud write; the timer keeps the record young.
    // withdrawActivity clears lastPayload_, so the same station is published again after a stop.
    if (lastPayload_ && *lastPayload_ == payload) return;
    lastPayload_ = payload;
    // The record is replaced whole, so an artist no longer known is gone too.
    HandoffRecord record;
    record.payload = payload;
    record.title = station->name;
    // Calling an empty std::function would throw, so a missing provider simply gives an empty
    // device name.
    auto name = env_.deviceName ? env_.deviceName() : std::nullopt;
    record.device = name.value_or("");
    activity_ = std::move(record);
    makeCurrent();
    logger_.info("Made handoff activity current station=" + payload.stationName);
}

void HandoffCoordinator::withdrawActivity() {
    if (!activity_ && !lastPayload_) return;
    // Only our own record goes: another device may have published since.
    if (auto data = env_.cloud->data(HandoffRecord::activityType)) {
        auto stored = HandoffRecord::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        // An unreadable record is left in place too, since it cannot be shown to be ours.
        if (stored && stored->payload.sourceDeviceID == playbackDeviceID(*env_.settings)) {
            env_.cloud->remove(HandoffRecord::activityType);
        }
    }
    // Cleared even when the stored record belongs to another device. Otherwise the timer or the
    // next activation would write our old activity over it.
    activity_.reset();
    lastPayload_.reset();
    refresh_.cancel();
    logger_.info("Withdrew handoff activity");
}

std::optional<HandoffPayload> HandoffCoordinator::decodePayload(const HandoffRecord& record) {
    HandoffPayload payload = record.payload;
    payload.stationName = text::prefixGraphemes(payload.stationName, kTextLimit);
    payload.nowPlayingArtist = cut(payload.nowPlayingArtist);
    payload.nowPlayingTitle = cut(payload.nowPlayingTitle);
    // An icon address that is not http(s) is dropped and the station still plays. The stream
    // address is checked in continuePayload, where it is needed.
    if (payload.favicon && !isHTTPURLString(*payload.favicon)) payload.favicon.reset();
    logger_.info("Continuing handoff station=" + payload.stationName + " from=" + payload.sourceDeviceID);
    return payload;
}

bool HandoffCoordinator::continueActivity() {
    const auto record = liveRecord(false);
    if (!record) return false;
    const auto payload = decodePayload(*record);
    if (!payload) return false;
    return continuePayload(*payload);
}

// First asks the player for the station by ID, so a station known here plays with its local data,
// and falls back to the payload if that gives an error. True means the request was dealt with,
// which includes an ignored duplicate.
bool HandoffCoordinator::continuePayload(const HandoffPayload& payload) {
    const std::string key = payload.stationID + "|" + payload.sourceDeviceID;
    const double now = wallSecondsNow();
    // The window counts from the last accepted request, as ignored ones do not move it. After one
    // at 100.0, a repeat at 102.0 is dropped and one at 103.5 runs again. Another station or
    // source device is never a duplicate.
    if (lastContinued_ && lastContinued_->key == key && now - lastContinued_->at < kDuplicateWindow) {
        logger_.info("Ignoring duplicate handoff continuation for " + payload.stationName);
        return true;
    }
    lastContinued_ = Continued{key, now};

    // Both attempts build their command here, so they differ only in the action.
    auto command = [](PlaybackCommandAction action) {
        return PlaybackCommand{PlaybackCommandSource::handoff, std::move(action),
                               PlaybackCommandContext::active(ActiveContext::favorites), true,
                               CurrentStationSelectionBehavior::restartPlayback, false};
    };
    const auto stationUUID = Uuid::parse(payload.stationID);
    const PlaybackCommandResult result = env_.execute(command(PlaybackCommandAction::playStationID(payload.stationID)));
    if (result.error) {
        logger_.info("Handoff station unknown locally - playing from payload: " + payload.stationName);
        // The address comes from another device's record, so only http(s) is passed on to the
        // player.
        if (isHTTPURLString(payload.streamURL)) {
            Station station;
            // A station ID that is not a UUID gets a random one, since Station needs an ID; the
            // claim below then carries no station.
            station.id = stationUUID.value_or(Uuid::random());
            station.name = payload.stationName;
            station.streamURL = payload.streamURL;
            station.favicon = payload.favicon;
            env_.execute(command(PlaybackCommandAction::playStation(std::move(station))));
        } else {
            logger_.error("Handoff stream is not an http(s) URL; not playing it");
        }
    }
    // Names the publishing device as the target of the claim. Ownership is optional, and handoff
    // works without it.
    if (env_.ownership) env_.ownership->publishHandoffClaim(stationUUID, payload.sourceDeviceID);
    return true;
}

void HandoffCoordinator::panelDidOpen() { makeCurrent(); }

}  // namespace tavelo
