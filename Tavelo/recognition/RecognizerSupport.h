#pragma once
// What the packet-tap and stream-decode recognizers share: the one caller
// waiting for a recognition, the session delegate that hands matches to the
// main queue, and the building of a result from a catalog match.

#include "Tavelo/recognition/Recognition.h"

#include "Platform/audio/PcmBuffer.h"
#include "Platform/log/Logger.h"
#include "Platform/recognition/RecognitionSession.h"
#include "Platform/runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

// A match becomes a result: the song's texts ("Unknown" for a blank one), its
// links, and where in the song the audio is now.
RecognitionResult resultFromMatch(const recognition::RecognitionMatch& match);

// The session's reports, from the recognition worker: a match is logged and
// handed to `onMatch` (which goes to the main queue), a no-match to `onNoMatch`.
class RecognizerSessionDelegate final : public recognition::RecognitionSessionDelegate {
public:
    RecognizerSessionDelegate(const log::Logger& logger, std::function<void(RecognitionResult)> onMatch,
                              std::function<void(const std::optional<std::string>&)> onNoMatch)
        : logger_(logger), onMatch_(std::move(onMatch)), onNoMatch_(std::move(onNoMatch)) {}
    void didFindMatch(const recognition::RecognitionMatch& match) override;
    void didNotFindMatch(const std::optional<std::string>& error) override { onNoMatch_(error); }

private:
    const log::Logger& logger_;
    std::function<void(RecognitionResult)> onMatch_;
    std::function<void(const std::optional<std::string>&)> onNoMatch_;
};

// The caller of the running recognition: resumed exactly once, by whoever
// resumes it first.
class RecognitionContinuation {
public:
    bool isWaiting() const { return promise_.has_value(); }
    // A new caller's future; the previous caller, if any, must have been resumed.
    rt::Future<std::optional<RecognitionResult>> begin() {
        promise_.emplace();
        return promise_->future();
    }
    void resume(std::optional<RecognitionResult> result) {
        if (!promise_) return;
        auto promise = std::move(*promise_);
        promise_.reset();
        promise.set(std::move(result));
    }

private:
    std::optional<rt::Promise<std::optional<RecognitionResult>>> promise_;
};

// The session's format: 16-bit samples of the buffer.
void feedSession(recognition::RecognitionSession& session, const audio::PcmBuffer& buffer);

// "Recognition timed out after 15.000000s".
std::string timedOutLine(double timeout);

}  // namespace tavelo
