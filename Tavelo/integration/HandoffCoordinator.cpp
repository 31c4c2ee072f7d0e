#include "Tavelo/integration/HandoffCoordinator.h"

#include "Tavelo/integration/CloudPlaybackOwnershipCoordinator.h"
#include "Tavelo/integration/IncomingURLHandler.h"
#include "Tavelo/integration/PlaybackDeviceID.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/Uuid.h"

#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/text/Graphemes.h"

namespace tavelo {

namespace {

constexpr std::size_t kTextLimit = 200;
constexpr double kDuplicateWindow = 3;

std::optional<std::string> cut(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return text::prefixGraphemes(*text, kTextLimit);
}

}  // namespace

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
    }
    return coordinator;
}

HandoffCoordinator::HandoffCoordinator(Environment environment) : env_(std::move(environment)) {}

void HandoffCoordinator::makeCurrent() {
    if (!activity_) return;
    activity_->madeCurrentAt = wallSecondsNow();
    const std::string bytes = activity_->encode();
    env_.cloud->set(HandoffRecord::activityType, foundation::Value(foundation::Data(bytes.begin(), bytes.end())));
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
    if (lastPayload_ && *lastPayload_ == payload) return;
    lastPayload_ = payload;
    // The record is replaced whole, so an artist no longer known is gone too.
    HandoffRecord record;
    record.payload = payload;
    record.title = station->name;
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
        if (stored && stored->payload.sourceDeviceID == playbackDeviceID(*env_.settings)) {
            env_.cloud->remove(HandoffRecord::activityType);
        }
    }
    activity_.reset();
    lastPayload_.reset();
    logger_.info("Withdrew handoff activity");
}

std::optional<HandoffPayload> HandoffCoordinator::decodePayload(const HandoffRecord& record) {
    HandoffPayload payload = record.payload;
    payload.stationName = text::prefixGraphemes(payload.stationName, kTextLimit);
    payload.nowPlayingArtist = cut(payload.nowPlayingArtist);
    payload.nowPlayingTitle = cut(payload.nowPlayingTitle);
    if (payload.favicon && !isHTTPURLString(*payload.favicon)) payload.favicon.reset();
    logger_.info("Continuing handoff station=" + payload.stationName + " from=" + payload.sourceDeviceID);
    return payload;
}

bool HandoffCoordinator::continueActivity() {
    const auto data = env_.cloud->data(HandoffRecord::activityType);
    if (!data) return false;
    std::string error;
    const auto record =
        HandoffRecord::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &error);
    if (!record) {
        logger_.error("Ignoring unreadable handoff activity: " + error);
        return false;
    }
    if (record->payload.sourceDeviceID == playbackDeviceID(*env_.settings)) {
        logger_.info("Ignoring own handoff activity");
        return false;
    }
    const auto payload = decodePayload(*record);
    if (!payload) return false;
    return continuePayload(*payload);
}

bool HandoffCoordinator::continuePayload(const HandoffPayload& payload) {
    const std::string key = payload.stationID + "|" + payload.sourceDeviceID;
    const double now = wallSecondsNow();
    if (lastContinued_ && lastContinued_->key == key && now - lastContinued_->at < kDuplicateWindow) {
        logger_.info("Ignoring duplicate handoff continuation for " + payload.stationName);
        return true;
    }
    lastContinued_ = Continued{key, now};

    auto command = [](PlaybackCommandAction action) {
        return PlaybackCommand{PlaybackCommandSource::handoff, std::move(action),
                               PlaybackCommandContext::active(ActiveContext::favorites), true,
                               CurrentStationSelectionBehavior::restartPlayback, false};
    };
    const auto stationUUID = Uuid::parse(payload.stationID);
    const PlaybackCommandResult result = env_.execute(command(PlaybackCommandAction::playStationID(payload.stationID)));
    if (result.error) {
        logger_.info("Handoff station unknown locally - playing from payload: " + payload.stationName);
        if (isHTTPURLString(payload.streamURL)) {
            Station station;
            station.id = stationUUID.value_or(Uuid::random());
            station.name = payload.stationName;
            station.streamURL = payload.streamURL;
            station.favicon = payload.favicon;
            env_.execute(command(PlaybackCommandAction::playStation(std::move(station))));
        } else {
            logger_.error("Handoff stream is not an http(s) URL; not playing it");
        }
    }
    if (env_.ownership) env_.ownership->publishHandoffClaim(stationUUID, payload.sourceDeviceID);
    return true;
}

void HandoffCoordinator::panelDidOpen() { makeCurrent(); }

}  // namespace tavelo
