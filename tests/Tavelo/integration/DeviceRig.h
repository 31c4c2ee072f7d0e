/*
 * Puts the real ownership, settings bridge and handoff coordinators around a fake player, so that
 * a test can drive each device by hand. The Device constructor connects them to its settings,
 * cloud store and notification centres but starts neither ownership nor the bridge; a test calls
 * start() on what it needs. Commands from handoff enter execute(), which starts the fake player
 * and reports the start to ownership, and ownership holds the same player. Devices built on the
 * same bus exchange data through it once virtual time runs.
 */
#pragma once
// Several devices in one process, sharing one in-memory cloud: each with its
// own settings file, notification centres, fake player and coordinators.

#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Tavelo/integration/CloudPlaybackOwnershipCoordinator.h"
#include "Tavelo/integration/CloudSettingsBridge.h"
#include "Tavelo/integration/HandoffCoordinator.h"
#include "Tavelo/model/PlaybackPhase.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/playback/PlaybackControllerPlaybackRouting.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavelo::test {

// Only the phase and stop() matter to the coordinators.
class FakePlayer final : public PlaybackControllerPlaybackRouting {
public:
    PlaybackPhase phase = PlaybackPhase::stopped;
    std::optional<Station> station;
    // Every start is appended, repeats of the same station included.
    std::vector<Station> played;
    // Counts the stops that ended active playback; stop() on an idle player leaves it unchanged.
    int stops = 0;

    std::optional<Station> currentStation() const override { return station; }
    PlaybackPhase playbackPhase() const override { return phase; }
    std::optional<std::string> nowPlayingArtist() const override { return std::nullopt; }
    std::optional<std::string> nowPlayingTitle() const override { return std::nullopt; }
    bool isRecognizing() const override { return false; }
    bool recognitionSuccess() const override { return false; }
    std::optional<std::string> recognitionError() const override { return std::nullopt; }
    bool isPlayerPresented() const override { return false; }
    void setIsPlayerPresented(bool) override {}
    std::shared_ptr<AudioPlayerServiceProtocol> audio() const override { return nullptr; }
    // The flag is ignored, so playing the current station again is recorded as a new start.
    void play(const Station& s, bool) override {
        station = s;
        played.push_back(s);
        phase = PlaybackPhase::playing;
    }
    // The context and the selection behavior are dropped; what remains is a plain play().
    void playWithContext(const Station& s, ActiveContext, CurrentStationSelectionBehavior, bool force) override {
        play(s, force);
    }
    void resumePlayback() override {}
    void togglePlayback() override {}
    std::optional<Station> playNext(bool) override { return std::nullopt; }
    std::optional<Station> playPrevious(bool) override { return std::nullopt; }
    void stop() override {
        // The station is kept after a stop, so currentStation() still returns it and the phase
        // alone tells whether the device plays.
        if (!isActive(phase)) return;
        ++stops;
        phase = PlaybackPhase::stopped;
    }
    void setActiveContext(ActiveContext) override {}
    void startRecognition(RecognitionRequestSource) override {}
};

inline std::filesystem::path freshFolder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    auto base = std::filesystem::path(tmp ? tmp : "/tmp");
    // One counter serves all names, as a static in an inline function is shared by the whole
    // program. The first two calls might give device-A-1 and device-B-2, so two devices with the
    // same name still get separate folders.
    static int counter = 0;
    auto dir = base / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir;
}

// The coordinators hold plain pointers to the settings, cloud and notification centres. Those are
// declared first and therefore destroyed last, so the pointers stay valid while the coordinators
// are released.
struct Device {
    explicit Device(std::shared_ptr<foundation::CloudKeyValueBus> bus, const std::string& name)
        : settings(freshFolder("device-" + name) / "settings.json"), cloud(std::move(bus)) {
        // Registered before the bridge exists, so that its start finds the defaults and can upload
        // them.
        settings.registerDefaults(SettingsKeyContract::registrationDefaults(kRegistrationPlatform));
        CloudPlaybackOwnershipCoordinator::Environment env;
        env.settings = &settings;
        env.cloud = &cloud;
        env.application = &application;
        env.workspace = &workspace;
        env.deviceName = [name] { return std::optional<std::string>(name); };
        // Created before handoff, whose environment takes a reference to it.
        ownership = CloudPlaybackOwnershipCoordinator::create(env);
        ownership->setPlayer(player);
        bridge = CloudSettingsBridge::create({&settings, &cloud, &application});
        HandoffCoordinator::Environment handoffEnv;
        handoffEnv.settings = &settings;
        handoffEnv.cloud = &cloud;
        handoffEnv.ownership = ownership;
        // The callback captures this, so a Device must stay at its address: a copy or a move would
        // leave handoff calling the old object.
        handoffEnv.execute = [this](const PlaybackCommand& c) { return execute(c); };
        handoffEnv.application = &application;
        handoffEnv.deviceName = env.deviceName;
        handoff = HandoffCoordinator::create(handoffEnv);
    }

    // The playback controller as far as these tests need it: favorites by id,
    // any station with an http(s) stream; each start is reported to ownership.
    PlaybackCommandResult execute(const PlaybackCommand& command) {
        // Recorded before the lookup, so a command that fails is counted as well. A handoff of an
        // unknown station therefore leaves two entries: the failed lookup and the play from the
        // payload.
        commands.push_back(command);
        std::optional<Station> station;
        if (const std::string* id = command.action.stationID()) {
            for (const auto& f : favorites)
                if (f.id.uuidString() == *id) station = f;
            // This error is what makes handoff try again with a station built from the payload.
            if (!station) return PlaybackCommandResult::failure(PlaybackCommandError::stationNotFound);
        } else if (const Station* s = command.action.station()) {
            station = *s;
        }
        // A command that names no station succeeds without touching the player or ownership.
        if (!station) return PlaybackCommandResult::success();
        // The player is already in its playing phase when ownership hears of the start, the same
        // order as in startPlaying().
        player->play(*station, command.force);
        ownership->noteLocalPlaybackStarted(station->id);
        return PlaybackCommandResult::success(station);
    }

    void setStopOthers(bool on) { settings.set(settingsKey::stopOtherDevicesOnPlay, foundation::Value(on)); }
    // The player starts a station and reports it, as the live player does.
    void startPlaying(const std::optional<Uuid>& id) {
        // Only the phase changes: station and played stay as they were, and the id may be empty.
        player->phase = PlaybackPhase::playing;
        ownership->noteLocalPlaybackStarted(id);
    }
    bool playing() const { return isActive(player->phase); }

    foundation::SettingsStore settings;
    foundation::CloudKeyValueStore cloud;
    rt::NotificationCenter application;
    rt::NotificationCenter workspace;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<CloudPlaybackOwnershipCoordinator> ownership;
    std::shared_ptr<CloudSettingsBridge> bridge;
    std::shared_ptr<HandoffCoordinator> handoff;
    std::vector<Station> favorites;
    std::vector<PlaybackCommand> commands;
};

}  // namespace tavelo::test
