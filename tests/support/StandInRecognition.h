#pragma once
// A recognition coordinator for view and intake tests: it starts nothing, and
// whether a song catalog is there is up to the test.

#include "Tavelo/playback/ShazamCoordinating.h"

#include <memory>

namespace tavelo::test {

// Recognition that starts nothing; whether a song catalog is there is settable.
struct StandInRecognition final : ShazamCoordinating {
    void setPlayer(std::weak_ptr<PlayerViewModel>) override {}
    void startRecognition(RecognitionRequestSource) override {}
    void cancelRecognition() override {}
    void stopManualShazamTracking(bool, bool) override {}
    void stopAutoShazam() override {}
    void startAutoShazamIfNeeded() override {}
    bool isManualTrackingRunning() const override { return false; }
    bool isAutoLoopRunning() const override { return false; }
    bool isRecognitionAvailable() const override { return available; }
    bool available = true;
};

}  // namespace tavelo::test
