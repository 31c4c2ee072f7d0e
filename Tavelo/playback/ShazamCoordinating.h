#pragma once

#include <memory>

namespace tavelo {

class PlayerViewModel;

// What a recognition request was started by.
enum class RecognitionRequestSource { manual, carPlay, shortcut, automatic };

// The recognition coordinator as the player sees it: single requests, the
// automatic loop and the tracking of a manual result. The recognition
// subsystem implements it and writes the player's recognition fields through
// the player it is linked to. Main thread.
class ShazamCoordinating {
public:
    virtual ~ShazamCoordinating() = default;

    // The player links itself here right after construction (weakly).
    virtual void setPlayer(std::weak_ptr<PlayerViewModel> player) = 0;

    virtual void startRecognition(RecognitionRequestSource source) = 0;
    virtual void cancelRecognition() = 0;
    virtual void stopManualShazamTracking(bool restoreStreamMetadata, bool restartAutoShazam) = 0;
    virtual void stopAutoShazam() = 0;
    virtual void startAutoShazamIfNeeded() = 0;
    // A manual result is being tracked.
    virtual bool isManualTrackingRunning() const = 0;
    virtual bool isAutoLoopRunning() const = 0;
    // Whether a recognition could name anything now (its provider and a song
    // catalog are there); asked afresh each time, so a catalog built later counts.
    virtual bool isRecognitionAvailable() const = 0;
};

// Until the recognition subsystem is linked: recognition is never offered and
// nothing runs.
class NoShazamCoordinator final : public ShazamCoordinating {
public:
    void setPlayer(std::weak_ptr<PlayerViewModel>) override {}
    void startRecognition(RecognitionRequestSource) override {}
    void cancelRecognition() override {}
    void stopManualShazamTracking(bool, bool) override {}
    void stopAutoShazam() override {}
    void startAutoShazamIfNeeded() override {}
    bool isManualTrackingRunning() const override { return false; }
    bool isAutoLoopRunning() const override { return false; }
    bool isRecognitionAvailable() const override { return false; }
};

}  // namespace tavelo
