/*
 * Plays a source's frames through one PulseAudio stream run by a threaded mainloop. open() waits
 * for the context and then the stream to become ready, and leaves the stream corked until play().
 * From then on the write callback, the timer, play() and framesArrived() lead to fillStream(),
 * which pulls from the source into memory lent by the stream. pulled_ counts the frames handed
 * over, and rendered_ follows it by stream time, underflow or discard(). After open(), the
 * counters and retry state change only on the mainloop thread or under the mainloop lock.
 */
#include "Platform/audio/out/PulseAudioSink.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace tavelo::audio {

namespace {
// Until the first frames are heard the position is looked at often, so the start
// of playback is reported promptly; after that a few times a second is enough.
constexpr pa_usec_t kFirstFramesUsec = 10 * 1000;
constexpr pa_usec_t kPositionUsec = 250 * 1000;
// Top-ups while a request found the queue short: soon while frames keep coming,
// backing off while none do (a stalled stream).
constexpr std::int64_t kRetryMinUsec = 10 * 1000;
constexpr std::int64_t kRetryMaxUsec = 320 * 1000;
}  // namespace

// Handles stay null until open() creates them, which is how the other methods and the destructor
// tell what exists.
struct PulseAudioSink::Pa {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* timer = nullptr;
    std::size_t frameBytes = 0;
    // Starts true to match PA_STREAM_START_CORKED in open().
    bool corked = true;

    // For threads other than the mainloop's: callbacks already run with this lock held and must
    // not take it.
    struct Lock {
        pa_threaded_mainloop* loop;
        explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
    };
};

PulseAudioSink::PulseAudioSink() : PulseAudioSink(Options{}) {}

PulseAudioSink::PulseAudioSink(Options options) : options_(std::move(options)), pa_(std::make_unique<Pa>()) {}

PulseAudioSink::~PulseAudioSink() {
    Pa& pa = *pa_;
    if (!pa.loop) return;
    {
        // The lock is released before the loop is stopped, because stopping waits for a thread
        // that needs the lock to finish.
        Pa::Lock lock(pa.loop);
        if (pa.timer) pa_threaded_mainloop_get_api(pa.loop)->time_free(pa.timer);
        if (pa.stream) {
            // Callbacks are detached before the disconnect, which changes the stream's state and
            // would otherwise report a failure to the source during destruction.
            pa_stream_set_write_callback(pa.stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(pa.stream, nullptr, nullptr);
            pa_stream_set_state_callback(pa.stream, nullptr, nullptr);
            pa_stream_disconnect(pa.stream);
            pa_stream_unref(pa.stream);
        }
        if (pa.context) {
            pa_context_set_state_callback(pa.context, nullptr, nullptr);
            pa_context_disconnect(pa.context);
            pa_context_unref(pa.context);
        }
    }
    pa_threaded_mainloop_stop(pa.loop);
    pa_threaded_mainloop_free(pa.loop);
}

void PulseAudioSink::setFailure(std::string why) {
    {
        // Only the first reason is kept. The mutex is released before the source is told, so the
        // source can call failure() from its handler.
        std::lock_guard lock(failureMutex_);
        if (failure_.empty()) failure_ = std::move(why);
    }
    if (source_) source_->renderedChanged();
}

std::string PulseAudioSink::failure() const {
    std::lock_guard lock(failureMutex_);
    return failure_;
}

// Error paths return without cleaning up; the destructor releases whatever was created by then.
bool PulseAudioSink::open(const SinkFormat& format, SinkSource& source, std::string& error) {
    Pa& pa = *pa_;
    if (pa.loop) {
        error = "already open";
        return false;
    }
    if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > int(PA_CHANNELS_MAX)) {
        error = "unusable sink format";
        return false;
    }
    format_ = format;
    source_ = &source;
    pa.frameBytes = sizeof(float) * std::size_t(format.channels);

    pa.loop = pa_threaded_mainloop_new();
    if (!pa.loop) {
        error = "PulseAudio mainloop cannot be created";
        return false;
    }
    pa_threaded_mainloop_set_name(pa.loop, "audio-pulse");
    pa.context = pa_context_new(pa_threaded_mainloop_get_api(pa.loop), options_.applicationName.c_str());
    if (!pa.context) {
        error = "PulseAudio context cannot be created";
        return false;
    }
    // This callback only wakes the wait loop below, which reads the state itself.
    pa_context_set_state_callback(
        pa.context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        pa.loop);
    // With PA_CONTEXT_NOAUTOSPAWN a missing server is an error, not a reason to start one.
    if (pa_context_connect(pa.context, options_.server.empty() ? nullptr : options_.server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = std::string("PulseAudio connection failed: ") + pa_strerror(pa_context_errno(pa.context));
        return false;
    }
    if (pa_threaded_mainloop_start(pa.loop) < 0) {
        error = "PulseAudio mainloop cannot start";
        return false;
    }

    // Held until open() returns, since the loop thread is now running. pa_threaded_mainloop_wait()
    // gives the lock up while it sleeps, and checking the state under the lock means no signal is
    // lost between check and wait.
    Pa::Lock lock(pa.loop);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(pa.context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            error = std::string("PulseAudio connection failed: ") + pa_strerror(pa_context_errno(pa.context));
            return false;
        }
        pa_threaded_mainloop_wait(pa.loop);
    }

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(format.sampleRate), std::uint8_t(format.channels)};
    pa_channel_map map;
    // The extending variant also yields a map for channel counts that have no standard layout.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa.stream = pa_stream_new(pa.context, options_.streamName.c_str(), &spec, &map);
    if (!pa.stream) {
        error = std::string("PulseAudio stream cannot be created: ") + pa_strerror(pa_context_errno(pa.context));
        return false;
    }
    pa_stream_set_state_callback(
        pa.stream, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        pa.loop);
    pa_stream_set_write_callback(
        pa.stream, [](pa_stream*, std::size_t bytes, void* self) { static_cast<PulseAudioSink*>(self)->fillStream(bytes); },
        this);

    // An underflow means the server played everything it was given.
    pa_stream_set_underflow_callback(
        pa.stream,
        [](pa_stream*, void* userdata) {
            auto* self = static_cast<PulseAudioSink*>(userdata);
            if (self->rendered_.load() != self->pulled_) {
                self->rendered_.store(self->pulled_);
                self->source_->renderedChanged();
            }
        },
        this);

    pa_buffer_attr attr;
    // The value -1 leaves a field to the server. For prebuf this means playback starts only once
    // about tlength bytes are queued, which is why fillStream() and drain() use
    // pa_stream_trigger().
    attr.maxlength = std::uint32_t(-1);
    // At 48000 Hz stereo a frame is 8 bytes, so the default 1.5 s gives 576000 bytes here and the
    // default 0.5 s gives 192000 for minreq.
    attr.tlength = std::uint32_t(pa_usec_to_bytes(pa_usec_t(options_.targetLatencySeconds * 1e6), &spec));
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(pa_usec_to_bytes(pa_usec_t(options_.minimumRequestSeconds * 1e6), &spec));
    attr.fragsize = std::uint32_t(-1);
    // The two timing flags let pa_stream_get_time() estimate the position between server updates;
    // PA_STREAM_ADJUST_LATENCY makes tlength cover the device's latency too.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(pa.stream, options_.device.empty() ? nullptr : options_.device.c_str(), &attr, flags,
                                   nullptr, nullptr) < 0) {
        error = std::string("PulseAudio playback failed: ") + pa_strerror(pa_context_errno(pa.context));
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(pa.stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            error = std::string("PulseAudio playback failed: ") + pa_strerror(pa_context_errno(pa.context));
            return false;
        }
        pa_threaded_mainloop_wait(pa.loop);
    }
    // From now on state changes mean failures, reported through failure().
    pa_stream_set_state_callback(
        pa.stream,
        [](pa_stream* s, void* self) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
                static_cast<PulseAudioSink*>(self)->setFailure("PulseAudio stream ended");
        },
        this);

    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pa.loop);
    // Created without a time, so disarmed; as the stream is still corked, scheduleTimer() leaves
    // it so.
    pa.timer = api->time_new(
        api, nullptr,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            static_cast<PulseAudioSink*>(self)->onTimer();
        },
        this);
    scheduleTimer();
    return true;
}

// Mainloop thread (write callback or timer).
void PulseAudioSink::fillStream(std::size_t bytes) {
    Pa& pa = *pa_;
    // The value -1 is how pa_stream_writable_size() reports an error; taken as a size it would be
    // an enormous request.
    if (!pa.stream || pa.corked || bytes == std::size_t(-1)) return;
    while (bytes >= pa.frameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        // The buffer offered can be smaller than asked for, so one request may take several
        // rounds.
        if (pa_stream_begin_write(pa.stream, &data, &size) < 0 || !data) break;
        const std::size_t frames = std::min(size, bytes) / pa.frameBytes;
        const std::size_t got = frames ? source_->pull(static_cast<float*>(data), frames) : 0;
        if (got == 0) {
            // A begun write has to be either written or cancelled.
            pa_stream_cancel_write(pa.stream);
            break;
        }
        // No free callback is given, because the memory came from pa_stream_begin_write() and
        // belongs to the stream.
        pa_stream_write(pa.stream, data, got * pa.frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        pulled_ += std::int64_t(got);
        wroteSinceTrigger_ = true;
        bytes -= got * pa.frameBytes;
        if (got < frames) break;
    }
    const bool wasShort = shortOfData_;
    // Less than one frame left counts as satisfied. If 192000 bytes are asked for at 8 bytes a
    // frame and the source gives 10000 frames, 112000 bytes stay open and the stream is short.
    shortOfData_ = bytes >= pa.frameBytes;
    // One trigger for each batch of new data: retries that pull nothing do not send it again.
    if (shortOfData_ && wroteSinceTrigger_) {
        // The queue ran dry: play what the server holds even below its start threshold.
        wroteSinceTrigger_ = false;
        if (pa_operation* op = pa_stream_trigger(pa.stream, nullptr, nullptr)) pa_operation_unref(op);
    }
    // Only entering or leaving the short state resets the delay, so repeated empty retries keep
    // the back-off that onTimer() builds up.
    if (shortOfData_ != wasShort) {
        retryUsec_ = kRetryMinUsec;
        scheduleTimer();
    }
}

// Mainloop thread.
void PulseAudioSink::onTimer() {
    Pa& pa = *pa_;
    if (!pa.stream) return;
    if (shortOfData_ && !pa.corked) {
        const std::int64_t before = pulled_;
        fillStream(pa_stream_writable_size(pa.stream));
        // Empty retries wait 20, 40, 80, 160 and then 320 ms, where the delay stays; a single
        // frame gained brings it back to 10 ms.
        retryUsec_ = pulled_ > before ? kRetryMinUsec : std::min(retryUsec_ * 2, kRetryMaxUsec);
    }
    updatePosition();
    scheduleTimer();
}

// Mainloop thread, or a caller holding the mainloop lock. Corked, nothing moves:
// the timer sleeps until play().
void PulseAudioSink::scheduleTimer() {
    Pa& pa = *pa_;
    if (!pa.timer) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pa.loop);
    if (pa.corked) {
        api->time_restart(pa.timer, nullptr);
        return;
    }
    pa_usec_t delay = kPositionUsec;
    if (firstFramesFrom_ >= 0) delay = kFirstFramesUsec;
    // A retry can shorten the wait but not lengthen it: at the 320 ms ceiling the 250 ms position
    // interval still wins.
    if (shortOfData_) delay = std::min(delay, pa_usec_t(std::max(retryUsec_, kRetryMinUsec)));
    struct timeval next;
    pa_timeval_add(pa_gettimeofday(&next), delay);
    api->time_restart(pa.timer, &next);
}

// Mainloop thread.
void PulseAudioSink::updatePosition() {
    Pa& pa = *pa_;
    if (!pa.stream) return;
    pa_usec_t played = 0;
    // Fails while the server has sent no timing yet; the last position then stands.
    if (pa_stream_get_time(pa.stream, &played) < 0) return;
    const auto frames = std::int64_t(double(played) * format_.sampleRate / 1e6 + 0.5) + discardedOffset_;
    // The lower bound keeps the position from running backwards when the time estimate wobbles,
    // the upper from passing what was written. std::clamp needs rendered_ <= pulled_, which holds
    // because rendered_ is only ever set to pulled_ or to a value clamped here.
    const std::int64_t clamped = std::clamp(frames, rendered_.load(), pulled_);
    if (clamped != rendered_.load()) {
        rendered_.store(clamped);
        source_->renderedChanged();
    }
    // The first frame beyond the mark ends the 10 ms polling.
    if (firstFramesFrom_ >= 0 && clamped > firstFramesFrom_) firstFramesFrom_ = -1;
}

void PulseAudioSink::play() {
    Pa& pa = *pa_;
    // Checked before locking, since before open() there is no loop to lock.
    if (!pa.stream) return;
    Pa::Lock lock(pa.loop);
    // Cleared before fillStream(), which writes nothing while corked.
    pa.corked = false;
    firstFramesFrom_ = rendered_.load();
    if (pa_operation* op = pa_stream_cork(pa.stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    // Requests that came while corked were turned away, so the space they left open is filled now.
    fillStream(pa_stream_writable_size(pa.stream));
    scheduleTimer();
}

void PulseAudioSink::pause() {
    Pa& pa = *pa_;
    if (!pa.stream) return;
    Pa::Lock lock(pa.loop);
    // Set under the lock, so no callback pulls more frames after this; those already with the
    // server wait for play().
    pa.corked = true;
    if (pa_operation* op = pa_stream_cork(pa.stream, 1, nullptr, nullptr)) pa_operation_unref(op);
    scheduleTimer();
}

void PulseAudioSink::discard() {
    Pa& pa = *pa_;
    if (!pa.stream) return;
    Pa::Lock lock(pa.loop);
    if (pa_operation* op = pa_stream_flush(pa.stream, nullptr, nullptr)) pa_operation_unref(op);
    // Everything written so far counts as rendered; later frames are measured from
    // the server's position at this moment.
    pa_usec_t played = 0;
    const std::int64_t playedFrames =
        pa_stream_get_time(pa.stream, &played) < 0 ? 0 : std::int64_t(double(played) * format_.sampleRate / 1e6);
    // If 96000 frames were written and the stream time stands at 48000, the offset is 48000; a
    // later stream time of 50000 frames then reads as position 98000.
    discardedOffset_ = pulled_ - playedFrames;
    rendered_.store(pulled_);
    // While corked the mark is left alone, as play() sets it anew.
    if (!pa.corked) firstFramesFrom_ = pulled_;
    source_->renderedChanged();
    scheduleTimer();
}

// The caller must not hold a lock that the source's pull() takes: pull() may run right here, and
// the mainloop thread calls it with the mainloop lock held.
void PulseAudioSink::framesArrived() {
    Pa& pa = *pa_;
    if (!pa.stream) return;
    Pa::Lock lock(pa.loop);
    // The server's open request is answered now, not at the next top-up: at the
    // start of playback the decoder's first frames come just after play().
    if (shortOfData_ && !pa.corked) fillStream(pa_stream_writable_size(pa.stream));
}

// Starts playback of a remainder too short to reach the start threshold. It returns at once and
// does not wait for the frames to be heard.
void PulseAudioSink::drain() {
    Pa& pa = *pa_;
    if (!pa.stream) return;
    Pa::Lock lock(pa.loop);
    if (pa_operation* op = pa_stream_trigger(pa.stream, nullptr, nullptr)) pa_operation_unref(op);
}

}  // namespace tavelo::audio

namespace tavelo::audio {

// The stream's own volume on the server: heard at once, not after the buffer.
// (Where the server runs with flat volumes, this also moves the device's.)
bool PulseAudioSink::setVolume(float volume) {
    Pa& pa = *pa_;
    if (!pa.stream) return false;
    Pa::Lock lock(pa.loop);
    pa_cvolume levels;
    // Converts a linear factor to PulseAudio's cubic scale: 0.125 becomes half of PA_VOLUME_NORM.
    pa_cvolume_set(&levels, std::uint8_t(format_.channels), pa_sw_volume_from_linear(double(volume)));
    pa_operation* op = pa_context_set_sink_input_volume(pa.context, pa_stream_get_index(pa.stream), &levels, nullptr,
                                                        nullptr);
    // True means the request was sent, not that the server has applied it.
    if (!op) return false;
    pa_operation_unref(op);
    return true;
}

}  // namespace tavelo::audio
