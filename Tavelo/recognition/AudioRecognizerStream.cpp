/*
 * Recognizes a song from a stream URL by pulling its own copy of the audio and feeding it to a
 * recognition session. identify() clears away the previous run, wires session, source and timeout
 * together, then suspends on the continuation. A match, the timeout and a cancellation all end in
 * finish() on the main queue, which tears the run down and resumes the caller. Each run carries a
 * generation number, so late work from an older run cannot end a newer one.
 */
#include "Tavelo/recognition/AudioRecognizerStream.h"

#include "Tavelo/engine/source/StreamPCMSource.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/HttpDefaults.h"

#include "Platform/runtime/MainQueue.h"

#include <chrono>

namespace tavelo {

std::shared_ptr<AudioRecognizerStream> AudioRecognizerStream::create(std::shared_ptr<recognition::RecognitionService> service,
                                                                     std::shared_ptr<StreamPCMSource> source) {
    if (!source) source = StreamPCMSource::create();
    return std::shared_ptr<AudioRecognizerStream>(new AudioRecognizerStream(std::move(service), std::move(source)));
}

AudioRecognizerStream::AudioRecognizerStream(std::shared_ptr<recognition::RecognitionService> service,
                                             std::shared_ptr<StreamPCMSource> source)
    : service_(std::move(service)), logger_(makeLogger("ShazamStream")), source_(std::move(source)) {}

AudioRecognizerStream::~AudioRecognizerStream() {
    source_->stop();
    if (session_) session_->close();
    continuation_.resume(std::nullopt);
}

rt::Async<std::optional<RecognitionResult>> AudioRecognizerStream::identify(std::string streamURL,
                                                                            RecognitionRequestSource source,
                                                                            double timeout) {
    // This reference lives in the coroutine's frame and keeps the recognizer alive while the
    // caller waits. The callbacks below hold it weakly instead, so they do not prolong its life.
    const auto self = shared_from_this();
    const std::weak_ptr<AudioRecognizerStream> weak = self;
    continuation_.resume(std::nullopt);  // the older recognition is replaced
    source_->stop();
    if (session_) session_->close();
    session_.reset();
    didLogFirstPCM_ = false;
    // A fresh flag per recognition, so an older handler cannot reset this one's.
    didQueueFirstPCMLog_ = std::make_shared<std::atomic<bool>>(false);
    activeSourceName_ = rawValue(source);
    // Results, timeouts and cancellations capture this number, and finish() ignores any that no
    // longer match.
    const std::uint64_t generation = ++generation_;
    // The log line for the first audio and the timeout use this copy, because finish() sets the
    // member back to "unknown".
    const std::string sourceName = activeSourceName_;

    delegate_ = std::make_shared<RecognizerSessionDelegate>(
        logger_,
        [weak, generation](RecognitionResult result) {
            // Posting moves the result to the main thread. The match therefore cannot reach
            // finish() before identify() has set up the continuation and suspended, even if it
            // comes at once.
            rt::mainQueue().post([weak, generation, result = std::move(result)]() mutable {
                if (auto s = weak.lock()) s->finish(std::move(result), generation);
            });
        },
        [weak, this](const std::optional<std::string>& error) {
            if (error) logger_.error("No match: " + *error);
            rt::mainQueue().post([weak, error] {
                auto s = weak.lock();
                if (!s) return;
                if (error) {
                    shortcutsLogger().error("Recognition error source=" + s->activeSourceName_ + " path=stream: " + *error);
                } else {
                    shortcutsLogger().info("Recognition no-match source=" + s->activeSourceName_ + " path=stream");
                }
            });
        });
    session_ = std::make_shared<recognition::RecognitionSession>(service_, delegate_);
    logger_.info("Starting stream-based recognition");

    // The handler owns its session and its flag, so a buffer that arrives after a replacement
    // still goes to the old session and not to the new one.
    source_->start(streamURL, defaultHeaders(),
                   [weak, session = session_, queued = didQueueFirstPCMLog_, sourceName, generation](
                       const audio::PcmBuffer& buffer) {
                       // exchange returns the old value, so only the first buffer sees false and
                       // posts to the main queue; later buffers skip the post. If finish() lowers
                       // the flag while a buffer is still arriving, didLogFirstPCM_ prevents a
                       // second line.
                       if (!queued->exchange(true)) {
                           rt::mainQueue().post([weak, sourceName, generation] {
                               auto s = weak.lock();
                               if (!s || s->generation_ != generation || s->didLogFirstPCM_) return;
                               s->didLogFirstPCM_ = true;
                               shortcutsLogger().info("Recognition stream pcm source=" + sourceName);
                           });
                       }
                       feedSession(*session, buffer);
                   });

    rt::Task timeoutTask = timeoutLater(weak, timeout, sourceName, generation);
    auto future = continuation_.begin();
    // The caller's cancellation ends this recognition only.
    std::function<void()> onCancel = [weak, generation, timeoutTask] {
        timeoutTask.cancel();
        rt::mainQueue().post([weak, generation] {
            if (auto s = weak.lock()) s->finish(std::nullopt, generation);
        });
    };
    future.cancelWith(onCancel);
    auto result = co_await future;
    co_return result;
}

rt::Task AudioRecognizerStream::timeoutLater(std::weak_ptr<AudioRecognizerStream> weak, double timeout,
                                             std::string source, std::uint64_t generation) {
    // The timeout is in seconds, and fractions are kept as far as rt::Duration can hold them. Only
    // the weak pointer is held during the sleep.
    const bool slept = co_await rt::sleepContinuous(
        std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(timeout)));
    if (!slept || rt::Task::isCurrentCancelled()) co_return;
    auto self = weak.lock();
    if (self) self->logger_.info(timedOutLine(timeout));
    shortcutsLogger().info("Recognition timeout source=" + source + " path=stream");
    if (self) self->finish(std::nullopt, generation);
}

void AudioRecognizerStream::cancel() {
    logger_.info("Recognition cancelled");
    // No generation is passed, so this ends whichever recognition is current when the block runs.
    rt::mainQueue().post([weak = weak_from_this()] {
        if (auto s = weak.lock()) s->finish(std::nullopt, std::nullopt);
    });
}

void AudioRecognizerStream::finish(std::optional<RecognitionResult> result, std::optional<std::uint64_t> generation) {
    // With generation_ at 5, a timeout from run 4 returns here and run 5 goes on listening. An
    // empty generation skips the check.
    if (generation && *generation != generation_) return;
    source_->stop();
    if (session_) session_->close();
    session_.reset();
    activeSourceName_ = "unknown";
    didQueueFirstPCMLog_->store(false);
    // The caller is resumed last, when the source is stopped and the session is gone, so it can
    // start another recognition from a clean state.
    continuation_.resume(std::move(result));
}

}  // namespace tavelo
