#pragma once
// Names the song on a station when the playing engine cannot hand over its
// audio (the system-player engine): opens the stream a second time with its
// own stream source, decodes it to PCM and feeds that to a recognition
// session. Each identify() ends with a result on a match, or with none on
// time-out, cancellation or replacement by a newer call. Main thread, except
// cancel() (any thread) and the PCM handler (the source's delivery thread).

#include "Tavelo/recognition/RecognizerSupport.h"

#include "Platform/log/Logger.h"
#include "Platform/recognition/RecognitionSession.h"
#include "Platform/runtime/Task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class StreamPCMSource;

class AudioRecognizerStream : public std::enable_shared_from_this<AudioRecognizerStream> {
public:
    // `source` defaults to a new StreamPCMSource of its own.
    static std::shared_ptr<AudioRecognizerStream> create(std::shared_ptr<recognition::RecognitionService> service,
                                                         std::shared_ptr<StreamPCMSource> source = nullptr);
    ~AudioRecognizerStream();

    rt::Async<std::optional<RecognitionResult>> identify(std::string streamURL, RecognitionRequestSource source,
                                                         double timeout);
    void cancel();

    const std::string& activeSourceName() const { return activeSourceName_; }

private:
    AudioRecognizerStream(std::shared_ptr<recognition::RecognitionService> service, std::shared_ptr<StreamPCMSource> source);
    void finish(std::optional<RecognitionResult> result, std::optional<std::uint64_t> generation);
    static rt::Task timeoutLater(std::weak_ptr<AudioRecognizerStream> weak, double timeout, std::string source,
                                 std::uint64_t generation);

    std::shared_ptr<recognition::RecognitionService> service_;
    log::Logger logger_;
    std::shared_ptr<recognition::RecognitionSession> session_;
    std::shared_ptr<RecognizerSessionDelegate> delegate_;
    RecognitionContinuation continuation_;
    std::shared_ptr<StreamPCMSource> source_;
    std::uint64_t generation_ = 0;
    bool didLogFirstPCM_ = false;
    std::shared_ptr<std::atomic<bool>> didQueueFirstPCMLog_ = std::make_shared<std::atomic<bool>>(false);
    std::string activeSourceName_ = "unknown";
};

}  // namespace tavelo
