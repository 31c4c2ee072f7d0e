#pragma once
// The recognition coordinator: one-shot requests (player bar, shortcut), the
// automatic recognition loop and the tracking of a manual result. It reaches
// the recognizers only through the provider and cancel hooks, and shows the
// outcome through the player's recognition and now-playing fields, the
// engine's now-playing information and the song history. Main thread.

#include "Tavelo/model/Station.h"
#include "Tavelo/model/Uuid.h"
#include "Tavelo/playback/ShazamCoordinating.h"
#include "Tavelo/recognition/Recognition.h"

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tavelo {

class PlayerViewModel;

struct AutoShazamEligibility {
    bool manualTrackingActive = false;
    bool hasCurrentStation = false;
    bool stationUsesAutoShazam = false;
    bool isPlaybackActive = false;
    bool isEnginePlaying = false;
    bool wifiOnly = false;
    bool isOnCellularNetwork = false;
    bool isEligible() const { return !manualTrackingActive && hasCurrentStation && stationUsesAutoShazam && isPlaybackActive; }
};

struct ShazamManualTrackedMatch {
    Uuid stationID;
    std::string artist;
    std::string title;
    friend bool operator==(const ShazamManualTrackedMatch&, const ShazamManualTrackedMatch&) = default;
};

enum class ShazamManualTrackingAction { recognize, waitForPlayback, stop };

struct ShazamManualTrackingContext {
    bool isAudiblyPlaying = false;
    bool isPlaybackRequested = false;
    std::optional<Uuid> currentStationID;
    std::optional<ShazamManualTrackedMatch> trackedMatch;
    bool hasRecognitionProvider = false;
    bool hasStreamURL = false;
    ShazamManualTrackingAction nextAction() const;
};

// Pause after an automatic attempt: after n consecutive misses, or after a match at `matchOffset`.
double autoShazamMissWait(int consecutiveMisses);
double autoShazamMatchWait(std::optional<double> matchOffset);

class ShazamCoordinator final : public ShazamCoordinating, public std::enable_shared_from_this<ShazamCoordinator> {
public:
    static constexpr double manualTrackingInterval = 30.0;
    static constexpr double manualReconnectPollInterval = 2.0;
    static constexpr double autoAttemptSpacing = 10.0;

    static std::shared_ptr<ShazamCoordinator> create();

    void setPlayer(std::weak_ptr<PlayerViewModel> player) override { player_ = std::move(player); }
    void startRecognition(RecognitionRequestSource source) override;
    void cancelRecognition() override;
    void stopManualShazamTracking(bool restoreStreamMetadata, bool restartAutoShazam) override;
    void stopAutoShazam() override;
    void startAutoShazamIfNeeded() override;
    bool isManualTrackingRunning() const override { return manualShazamTask_.isValid(); }
    bool isAutoLoopRunning() const override { return isAutoLoopRunning_; }
    bool isRecognitionAvailable() const override;

    void setRecognitionProvider(RecognitionProvider provider) { recognitionProvider_ = std::move(provider); }
    void setCancelRecognitionHandler(CancelRecognitionHandler handler) { cancelRecognitionHandler_ = std::move(handler); }
    // Whether the provider can name anything now (a song catalog is there);
    // without it a request is the no-provider case. Unset: always.
    void setProviderInstalled(std::function<bool()> installed) { providerInstalled_ = std::move(installed); }

    AutoShazamEligibility isAutoShazamEligible(const PlayerViewModel& player) const;
    const std::optional<ShazamManualTrackedMatch>& manualTrackedMatch() const { return manualTrackedMatch_; }
    int autoShazamNoMatchCount() const { return autoShazamNoMatchCount_; }

private:
    ShazamCoordinator() = default;
    std::function<bool()> providerInstalled_;

    struct Request {
        RecognitionRequestSource source;
        Station station;
        std::string streamURL;
        bool wasAutoShazamActive;
        std::uint64_t number;
    };
    static rt::Task runRequest(std::shared_ptr<ShazamCoordinator> self, Request request);
    void handleRecognitionResult(const Request& request, const std::optional<RecognitionResult>& result);
    void handleRecognitionFailure(const Request& request, const std::string& description);
    void handleProviderUnavailable(const Request& request);
    void flagRecognitionFailed();
    void startManualShazamTracking(const Station& station, const RecognitionResult& result);
    // The player when the answer is for its current station (the request then ends);
    // otherwise nothing, and the answer is dropped.
    std::shared_ptr<PlayerViewModel> playerForAnswer(const Request& request);
    void applyAutoResult(PlayerViewModel& player, const RecognitionResult& result);
    void recordRecognized(PlayerViewModel& player, const Station& station, const RecognitionResult& result);

    static rt::Task autoShazamLoop(std::weak_ptr<ShazamCoordinator> weak, Uuid stationID);
    static rt::Task manualShazamTrackingLoop(std::weak_ptr<ShazamCoordinator> weak, Uuid stationID);

    std::weak_ptr<PlayerViewModel> player_;
    rt::Task recognitionTask_;
    std::uint64_t recognitionTaskNumber_ = 0;
    rt::Task autoShazamTask_;
    bool isAutoLoopRunning_ = false;
    rt::Task manualShazamTask_;
    std::optional<ShazamManualTrackedMatch> manualTrackedMatch_;
    std::optional<std::pair<std::string, std::string>> lastAutoShazamMatch_;
    int autoShazamNoMatchCount_ = 0;
    // Said once while recognition stays unavailable to the automatic loop.
    bool unavailableLogged_ = false;
    // On the continuous clock, so a wall clock set back cannot stall the loop.
    std::optional<rt::Duration> lastAutoRecognitionAttempt_;
    RecognitionProvider recognitionProvider_;
    CancelRecognitionHandler cancelRecognitionHandler_;
};

}  // namespace tavelo
