/*
 * Recognizes the song in the audio an engine is already decoding, by tapping its buffers.
 * identify() replaces the previous run, gives the engine a capture handler that converts and feeds
 * each buffer, starts a timeout and suspends. Matches, the timeout and cancellations meet in
 * finish() on the main queue, which stops the capture and resumes the caller. The handler and the
 * main thread share one Capture per run, and a generation number keeps late work of an older run
 * away from the current one.
 */
#include "Tavelo/recognition/AudioRecognizerTap.h"

#include "Tavelo/model/AppLogging.h"
#include "Tavelo/recognition/ShazamRateConverter.h"

#include "Platform/runtime/MainQueue.h"

#include <chrono>

namespace tavelo {

// The counters are atomic so the main thread can read them for the timeout line while audio still
// arrives. The string and the converter are not, so both need the mutex.
struct AudioRecognizerTap::Capture {
    std::atomic<std::int64_t> forwardedFrames{0};
    std::atomic<std::int64_t> forwardedBuffers{0};
    std::atomic<std::int64_t> noMatchCallbacks{0};
    std::atomic<bool> didQueueFirstPCMLog{false};
    std::mutex mutex;  // firstBufferFormat and the converter
    std::string firstBufferFormat;
    ShazamRateConverter converter;

    std::string format() {
        std::lock_guard lock(mutex);
        return firstBufferFormat;
    }
};

std::shared_ptr<AudioRecognizerTap> AudioRecognizerTap::create(std::shared_ptr<recognition::RecognitionService> service) {
    return std::shared_ptr<AudioRecognizerTap>(new AudioRecognizerTap(std::move(service)));
}

AudioRecognizerTap::AudioRecognizerTap(std::shared_ptr<recognition::RecognitionService> service)
    : service_(std::move(service)), logger_(makeLogger("AudioRecognizerTap")), capture_(std::make_shared<Capture>()) {}

AudioRecognizerTap::~AudioRecognizerTap() {
    timeoutTask_.cancel();
    if (session_) session_->close();
    continuation_.resume(std::nullopt);
}

rt::Async<std::optional<RecognitionResult>> AudioRecognizerTap::identify(std::shared_ptr<AudioPlayerServiceProtocol> engine,
                                                                         RecognitionRequestSource source, double timeout) {
    // Held in the coroutine's frame, this keeps the recognizer alive until the caller is resumed.
    const auto self = shared_from_this();
    const std::weak_ptr<AudioRecognizerTap> weak = self;
    continuation_.resume(std::nullopt);  // the older recognition is replaced
    // The previous engine may be a different object from the new one, so its capture is stopped
    // through the stored pointer before that is overwritten.
    if (auto previous = activeAudioService_.lock()) previous->stopShazamCapture();
    if (session_) session_->close();
    session_.reset();
    didLogFirstPCM_ = false;
    activeSourceName_ = rawValue(source);
    // A handler from the previous run still holds the old Capture, so its late buffers do not add
    // to the new run's counts.
    capture_ = std::make_shared<Capture>();
    const std::uint64_t generation = ++generation_;
    const std::string sourceName = activeSourceName_;

    auto capture = capture_;
    delegate_ = std::make_shared<RecognizerSessionDelegate>(
        logger_,
        // A match ends only the recognition it belongs to.
        [weak, generation](RecognitionResult result) {
            rt::mainQueue().post([weak, generation, result = std::move(result)]() mutable {
                if (auto s = weak.lock()) s->finish(std::move(result), generation);
            });
        },
        [weak, capture, this](const std::optional<std::string>& error) {
            // fetch_add returns the old value, so adding 1 gives this callback's own number.
            // Errors count too and are each logged, but a plain no-match is logged only as number
            // 1: three in a row give one line, and the timeout line then reports noMatch=3.
            const auto count = capture->noMatchCallbacks.fetch_add(1) + 1;
            if (error) {
                logger_.error("Recognition error: " + *error);
                rt::mainQueue().post([weak, description = *error] {
                    if (auto s = weak.lock()) {
                        shortcutsLogger().error("Recognition error source=" + s->activeSourceName_ +
                                                " path=tap: " + description);
                    }
                });
            } else if (count == 1) {
                rt::mainQueue().post([weak] {
                    if (auto s = weak.lock()) {
                        shortcutsLogger().info("Recognition no-match source=" + s->activeSourceName_ + " path=tap n=1");
                    }
                });
            }
        });
    session_ = std::make_shared<recognition::RecognitionSession>(service_, delegate_);
    activeAudioService_ = engine;
    logger_.info("Starting tap-based recognition");

    // The engine keeps the handler, so it holds the session weakly. Once finish() has let the
    // session go, a late buffer is still counted but is no longer fed.
    std::weak_ptr<recognition::RecognitionSession> weakSession = session_;
    engine->startShazamCapture([weak, weakSession, capture, sourceName, generation](const audio::PcmBuffer& buffer) {
        capture->forwardedFrames.fetch_add(std::int64_t(buffer.frameLength()));
        capture->forwardedBuffers.fetch_add(1);
        if (!capture->didQueueFirstPCMLog.exchange(true)) {
            // The cast drops the fraction of the rate, so 44100.0 is written as 44100Hz.
            std::string format = std::to_string(std::int64_t(buffer.format.sampleRate)) + "Hz " +
                                 std::to_string(buffer.format.channels) + "ch 1";
            {
                // This lock must end with its block: the same mutex is taken again below for the
                // converter, and std::mutex cannot be locked twice by one thread.
                std::lock_guard lock(capture->mutex);
                capture->firstBufferFormat = format;
            }
            rt::mainQueue().post([weak, sourceName, format, generation] {
                auto s = weak.lock();
                // By the time this runs a newer recognition may have started, and its log must not
                // report the older run's format.
                if (!s || s->generation_ != generation || s->didLogFirstPCM_) return;
                s->didLogFirstPCM_ = true;
                shortcutsLogger().info("Recognition tap pcm source=" + sourceName + " format=" + format);
            });
        }
        auto session = weakSession.lock();
        if (!session) return;
        std::lock_guard lock(capture->mutex);
        feedSession(*session, capture->converter.convertForShazam(buffer));
    });

    timeoutTask_.cancel();
    timeoutTask_ = timeoutLater(weak, timeout, sourceName, generation);
    // A copy of this run's task goes into the cancel closure, because the member is replaced by
    // finish() and by the next identify(). The closure thus cannot stop a later run's timeout.
    rt::Task timeoutTask = timeoutTask_;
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

rt::Task AudioRecognizerTap::timeoutLater(std::weak_ptr<AudioRecognizerTap> weak, double timeout, std::string source,
                                          std::uint64_t generation) {
    const bool slept = co_await rt::sleepContinuous(
        std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(timeout)));
    // finish() and a newer identify() both cancel this task, so past this check capture_ still
    // belongs to the recognition that timed out.
    if (!slept || rt::Task::isCurrentCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    self->logger_.info(timedOutLine(timeout));
    const auto& c = *self->capture_;
    // As an example, 120 buffers of 4096 frames read as fed=120buf/491520frames. A count of 0 with
    // an empty format means the engine delivered no audio.
    const std::string diagnostics = "fed=" + std::to_string(c.forwardedBuffers.load()) + "buf/" +
                                    std::to_string(c.forwardedFrames.load()) + "frames format=" +
                                    self->capture_->format() + " noMatch=" + std::to_string(c.noMatchCallbacks.load());
    shortcutsLogger().info("Recognition timeout source=" + source + " path=tap " + diagnostics);
    self->finish(std::nullopt, generation);
}

void AudioRecognizerTap::cancel() {
    logger_.info("Recognition cancelled");
    // Without a generation the cancellation applies to the recognition current when the block
    // runs, and posting allows a call from another thread.
    rt::mainQueue().post([weak = weak_from_this()] {
        if (auto s = weak.lock()) s->finish(std::nullopt, std::nullopt);
    });
}

void AudioRecognizerTap::finish(std::optional<RecognitionResult> result, std::optional<std::uint64_t> generation) {
    if (generation && *generation != generation_) return;
    // When the timeout itself calls finish(), this cancels the task that is running, which has no
    // work left after the call.
    timeoutTask_.cancel();
    timeoutTask_ = rt::Task();
    if (auto engine = activeAudioService_.lock()) engine->stopShazamCapture();
    activeAudioService_.reset();
    if (session_) session_->close();
    session_.reset();
    activeSourceName_ = "unknown";
    capture_->didQueueFirstPCMLog = false;
    // Resuming comes last, so the caller finds the capture stopped and no session or engine held.
    continuation_.resume(std::move(result));
}

}  // namespace tavelo
