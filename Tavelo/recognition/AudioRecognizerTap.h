#pragma once
// Names the song the custom engine is playing from the engine's own decoded
// audio: each identify() starts the engine's capture, feeds every buffer
// (resampled to 48 kHz unless it is at 44.1 or 48 kHz) to a new recognition
// session and ends with a result on a match, or with none on time-out,
// cancellation or replacement by a newer call. A no-match never ends it.
// Main thread, except cancel() (any thread) and the capture handler (the
// engine's audio thread).

#include "Tavelo/model/AudioPlayerServiceProtocol.h"
#include "Tavelo/recognition/RecognizerSupport.h"

#include "Platform/log/Logger.h"
#include "Platform/recognition/RecognitionSession.h"
#include "Platform/runtime/Task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavelo {

class AudioRecognizerTap : public std::enable_shared_from_this<AudioRecognizerTap> {
public:
    static std::shared_ptr<AudioRecognizerTap> create(std::shared_ptr<recognition::RecognitionService> service);
    ~AudioRecognizerTap();

    rt::Async<std::optional<RecognitionResult>> identify(std::shared_ptr<AudioPlayerServiceProtocol> engine,
                                                         RecognitionRequestSource source, double timeout);
    void cancel();

    const std::string& activeSourceName() const { return activeSourceName_; }

private:
    // One recognition's capture-side state: written on the audio thread, read
    // and reset on the main thread.
    struct Capture;

    explicit AudioRecognizerTap(std::shared_ptr<recognition::RecognitionService> service);
    void finish(std::optional<RecognitionResult> result, std::optional<std::uint64_t> generation);
    static rt::Task timeoutLater(std::weak_ptr<AudioRecognizerTap> weak, double timeout, std::string source,
                                 std::uint64_t generation);

    std::shared_ptr<recognition::RecognitionService> service_;
    log::Logger logger_;
    std::shared_ptr<recognition::RecognitionSession> session_;
    std::shared_ptr<RecognizerSessionDelegate> delegate_;
    rt::Task timeoutTask_;
    RecognitionContinuation continuation_;
    std::weak_ptr<AudioPlayerServiceProtocol> activeAudioService_;
    std::uint64_t generation_ = 0;
    bool didLogFirstPCM_ = false;
    std::string activeSourceName_ = "unknown";
    std::shared_ptr<Capture> capture_;
};

}  // namespace tavelo
