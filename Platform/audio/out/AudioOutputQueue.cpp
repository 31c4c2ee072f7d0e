#include "Platform/audio/out/AudioOutputQueue.h"

#include "Platform/audio/decode/PacketDecoder.h"
#include "Platform/audio/out/PcmRing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace tavelo::audio {

namespace {
constexpr std::size_t kMaxBufferBytes = 16 * 1024 * 1024;
// PCM decoded ahead of the sink: a second, several device requests.
constexpr double kRingSeconds = 1.0;
constexpr std::size_t kMinRingFrames = 8192;
// The worker sleeps until a sink's report concerns it: the position reaching the
// oldest awaited buffer, or the sink freeing half the ring. This is a safety net only.
constexpr auto kSafetyNet = std::chrono::seconds(1);
constexpr std::int64_t kNothingAwaited = std::numeric_limits<std::int64_t>::max();
// A buffer is decoded a few packets at a time, each piece handed on at once: the
// sink starts on the first piece instead of waiting for the whole buffer (32 KiB
// are seconds of a radio stream).
constexpr std::size_t kSliceBytes = 4096;
}  // namespace

struct AudioOutputQueue::Impl : SinkSource {
    using Buffer = AudioOutputQueue::Buffer;

    struct Queued {
        Buffer* buffer = nullptr;  // absent for a flush marker
        std::vector<PacketDescription> descriptions;
        std::size_t decodedPackets = 0;  // of the descriptions, in the pieces decoded so far
    };
    struct Awaiting {
        Buffer* buffer;
        std::int64_t endFrame;  // rendered position at which the buffer has played
    };
    struct Event {
        enum Kind { done, running } kind;
        Buffer* buffer = nullptr;
        bool flag = false;
    };

    AudioOutputQueue& owner;
    Callbacks callbacks;
    std::unique_ptr<PacketDecoder> decoder;
    PcmRing ring;

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::deque<Queued> input;
    std::vector<float> pcm;  // decoded, not yet in the ring
    std::size_t pcmOffset = 0;
    Buffer* pcmOwner = nullptr;
    bool pcmPending = false;
    std::deque<Awaiting> awaiting;
    std::deque<Event> events;
    bool decoding = false;
    bool resetDecoder = false;
    bool running = false;
    bool stopping = false;  // a non-immediate stop waits for the queue to play out
    bool drained = false;   // the sink was told no more frames come
    bool quit = false;
    bool sinkFailed = false;
    std::thread worker;

    std::mutex controlMutex;  // serialises calls into the sink
    std::atomic<float> volume{1.0f};

    // What the sleeping worker waits for; the sink's thread wakes it only then.
    AudioSink* sink = nullptr;  // set before the sink is opened
    std::atomic<std::int64_t> wakeAtFrame{kNothingAwaited};
    std::atomic<bool> wantsRoom{false};

    Impl(AudioOutputQueue& q, Callbacks cb, std::unique_ptr<PacketDecoder> d, std::size_t ringFrames, unsigned channels)
        : owner(q), callbacks(std::move(cb)), decoder(std::move(d)), ring(ringFrames, channels) {}

    std::size_t roomWanted() const { return ring.capacity() / 2; }

    // SinkSource, on the sink's thread.
    std::size_t pull(float* dst, std::size_t frames) override {
        const std::size_t got = ring.read(dst, frames);
        if (wantsRoom.load() && ring.freeFrames() >= roomWanted() && wantsRoom.exchange(false)) wakeWorker();
        return got;
    }
    void renderedChanged() override {
        if (sink->renderedFrames() >= wakeAtFrame.load() || !sink->failure().empty()) wakeWorker();
    }
    void wakeWorker() {
        // Taking the lock orders this after the worker's last look, so the wake-up
        // cannot fall between its look and its wait.
        { std::lock_guard lock(mutex); }
        wake.notify_all();
    }

    // Moves every queued buffer to the event list as dropped, oldest first.
    void dropAll(std::unique_lock<std::mutex>& lock) {
        wake.wait(lock, [&] { return !decoding; });
        // What the sink rendered already counts as played, even if not reported yet.
        const std::int64_t rendered = owner.sink_->renderedFrames();
        for (const Awaiting& a : awaiting) events.push_back({Event::done, a.buffer, a.endFrame <= rendered});
        awaiting.clear();
        if (pcmPending && pcmOwner) events.push_back({Event::done, pcmOwner, false});
        pcm.clear();
        pcmOffset = 0;
        pcmOwner = nullptr;
        pcmPending = false;
        for (const Queued& q : input)
            if (q.buffer) events.push_back({Event::done, q.buffer, false});
        input.clear();
        for (Event& e : events)
            if (e.kind == Event::done) e.buffer->queued_ = false;
        ring.clear();
        resetDecoder = true;
        stopping = false;
        wake.notify_all();
    }

    void setRunning(bool value) {
        if (running == value) return;
        running = value;
        events.push_back({Event::running, nullptr, value});
        wake.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!quit) {
            // Buffers whose last frame the sink has rendered.
            const std::int64_t rendered = owner.sink_->renderedFrames();
            while (!awaiting.empty() && awaiting.front().endFrame <= rendered) {
                awaiting.front().buffer->queued_ = false;
                events.push_back({Event::done, awaiting.front().buffer, true});
                awaiting.pop_front();
            }
            if (!events.empty()) {
                const Event e = events.front();
                events.pop_front();
                lock.unlock();
                fire(e);
                lock.lock();
                continue;
            }
            if (running && !sinkFailed && !owner.sink_->failure().empty()) {
                // The device is gone: hand every buffer back and stop, so the owner
                // is not left waiting for buffers that will never play.
                sinkFailed = true;
                dropAll(lock);
                setRunning(false);
                continue;
            }
            const bool idle = input.empty() && !pcmPending;
            if (stopping && idle && awaiting.empty()) {
                stopping = false;
                lock.unlock();
                {
                    std::lock_guard control(controlMutex);
                    owner.sink_->pause();
                }
                lock.lock();
                setRunning(false);
                continue;
            }
            if (stopping && idle && !drained) {
                drained = true;
                lock.unlock();
                {
                    std::lock_guard control(controlMutex);
                    owner.sink_->drain();
                }
                lock.lock();
                continue;
            }
            if (pcmPending) {
                const std::size_t channels = ring.channels();
                const std::size_t frames = (pcm.size() - pcmOffset) / channels;
                const bool wasEmpty = ring.freeFrames() == ring.capacity();
                const std::size_t n = ring.write(pcm.data() + pcmOffset, frames);
                pcmOffset += n * channels;
                if (wasEmpty && n > 0) {
                    // The sink may have found the ring empty (a start, an underrun).
                    lock.unlock();
                    owner.sink_->framesArrived();
                    lock.lock();
                }
                if (n == frames) {
                    if (pcmOwner) awaiting.push_back({pcmOwner, ring.writePosition()});
                    pcm.clear();
                    pcmOffset = 0;
                    pcmOwner = nullptr;
                    pcmPending = false;
                    continue;
                }
            } else if (!input.empty()) {
                // The next piece of the oldest buffer; the buffer stays queued (and is
                // dropped as not played) until its last piece is decoded.
                Queued& front = input.front();
                Buffer* buffer = front.buffer;
                std::vector<PacketDescription> piece;
                if (!front.descriptions.empty()) {
                    std::size_t bytes = 0;
                    std::size_t end = front.decodedPackets;
                    while (end < front.descriptions.size() &&
                           (end == front.decodedPackets || bytes + front.descriptions[end].dataByteSize <= kSliceBytes))
                        bytes += front.descriptions[end++].dataByteSize;
                    piece.assign(front.descriptions.begin() + std::ptrdiff_t(front.decodedPackets),
                                 front.descriptions.begin() + std::ptrdiff_t(end));
                    front.decodedPackets = end;
                }
                const bool last = front.decodedPackets == front.descriptions.size();
                if (last) input.pop_front();
                decoding = true;
                drained = false;
                const bool freshDecoder = std::exchange(resetDecoder, false);
                lock.unlock();
                std::vector<float> out;
                decodeOne(buffer, piece, freshDecoder, out);
                lock.lock();
                decoding = false;
                wake.notify_all();
                pcm = std::move(out);
                pcmOffset = 0;
                pcmOwner = last ? buffer : nullptr;
                pcmPending = true;
                continue;
            }
            // Published before the last looks at the ring and the position, which
            // the sink's thread changes before it reads these.
            if (pcmPending) {
                wantsRoom.store(true);
                if (ring.freeFrames() >= roomWanted()) continue;
            }
            const std::int64_t next = awaiting.empty() ? kNothingAwaited : awaiting.front().endFrame;
            wakeAtFrame.store(next);
            if (next <= owner.sink_->renderedFrames() || (running && !sinkFailed && !owner.sink_->failure().empty()))
                continue;
            if (!awaiting.empty() || pcmPending)
                wake.wait_for(lock, kSafetyNet);
            else
                wake.wait(lock);
            wantsRoom.store(false);
        }
    }

    void decodeOne(Buffer* buffer, std::span<const PacketDescription> descriptions, bool freshDecoder,
                   std::vector<float>& out) {
        if (freshDecoder) decoder->reset();
        if (!buffer) {
            decoder->drain(out);
        } else {
            decoder->decodeBatch(buffer->data(), buffer->byteSize, descriptions, out);
        }
        if (callbacks.onPcm && !out.empty()) {
            PcmBuffer tap;
            tap.format = decoder->outputFormat();
            tap.samples = out;
            callbacks.onPcm(tap);
        }
    }

    void fire(const Event& e) {
        if (e.kind == Event::done) {
            if (callbacks.onBufferDone) callbacks.onBufferDone(*e.buffer, e.flag);
        } else if (callbacks.onRunningChanged) {
            callbacks.onRunningChanged(e.flag);
        }
    }
};

std::unique_ptr<AudioOutputQueue> AudioOutputQueue::create(const StreamFormat& format, std::unique_ptr<AudioSink> sink,
                                                           Callbacks callbacks, std::string* error) {
    auto fail = [&](std::string why) -> std::unique_ptr<AudioOutputQueue> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (!sink) return fail("no sink");
    std::string why;
    auto decoder = PacketDecoder::create(format, 0, &why);
    if (!decoder) return fail(why);
    const PcmFormat pcm = decoder->outputFormat();
    const auto ringFrames = std::max(kMinRingFrames, std::size_t(pcm.sampleRate * kRingSeconds));

    std::unique_ptr<AudioOutputQueue> self(new AudioOutputQueue);
    self->format_ = format;
    self->impl_ = std::make_unique<Impl>(*self, std::move(callbacks), std::move(decoder), ringFrames, pcm.channels);
    self->impl_->sink = sink.get();
    SinkFormat sinkFormat{int(pcm.sampleRate), int(pcm.channels)};
    if (!sink->open(sinkFormat, *self->impl_, why)) return fail(why.empty() ? "sink cannot be opened" : why);
    self->sink_ = std::move(sink);
    Impl& impl = *self->impl_;
    impl.worker = std::thread([&impl] { impl.run(); });
    return self;
}

AudioOutputQueue::~AudioOutputQueue() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->quit = true;
    }
    impl_->wake.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
    if (sink_) {
        std::lock_guard control(impl_->controlMutex);
        sink_->pause();
    }
    sink_.reset();  // no more pulls from the ring after this
    impl_.reset();
}

AudioOutputQueue::Buffer* AudioOutputQueue::allocateBuffer(std::size_t capacity) {
    if (capacity == 0 || capacity > kMaxBufferBytes) return nullptr;
    std::lock_guard lock(impl_->mutex);
    impl_->buffers.push_back(std::unique_ptr<Buffer>(new Buffer(capacity)));
    return impl_->buffers.back().get();
}

bool AudioOutputQueue::enqueueBuffer(Buffer& buffer, std::span<const PacketDescription> descriptions) {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    const bool ours = std::any_of(impl.buffers.begin(), impl.buffers.end(),
                                  [&](const auto& b) { return b.get() == &buffer; });
    if (!ours || buffer.queued_ || buffer.byteSize > buffer.capacity()) return false;
    Impl::Queued q;
    q.buffer = &buffer;
    for (const PacketDescription& d : descriptions)
        if (d.startOffset >= 0 && d.dataByteSize > 0 && std::uint64_t(d.startOffset) + d.dataByteSize <= buffer.byteSize)
            q.descriptions.push_back(d);
    if (!descriptions.empty() && q.descriptions.empty()) q.descriptions.push_back({0, 0, 0});  // plays nothing
    buffer.queued_ = true;
    impl.input.push_back(std::move(q));
    impl.wake.notify_all();
    return true;
}

void AudioOutputQueue::start() {
    Impl& impl = *impl_;
    std::lock_guard control(impl.controlMutex);
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = false;
        impl.sinkFailed = false;
        impl.setRunning(true);
    }
    sink_->play();
}

void AudioOutputQueue::pause() {
    std::lock_guard control(impl_->controlMutex);
    sink_->pause();
}

void AudioOutputQueue::stop(bool immediate) {
    Impl& impl = *impl_;
    if (!immediate) {
        std::lock_guard lock(impl.mutex);
        if (impl.running) impl.stopping = true;
        impl.wake.notify_all();
        return;
    }
    std::lock_guard control(impl.controlMutex);
    sink_->pause();
    {
        std::unique_lock lock(impl.mutex);
        impl.dropAll(lock);
        impl.setRunning(false);
    }
    sink_->discard();
}

void AudioOutputQueue::flush() {
    std::lock_guard lock(impl_->mutex);
    impl_->input.push_back({});
    impl_->wake.notify_all();
}

void AudioOutputQueue::reset() {
    Impl& impl = *impl_;
    std::lock_guard control(impl.controlMutex);
    {
        std::unique_lock lock(impl.mutex);
        impl.dropAll(lock);
    }
    sink_->discard();
}

void AudioOutputQueue::setVolume(float volume) {
    Impl& impl = *impl_;
    volume = std::clamp(volume, 0.0f, 1.0f);
    std::lock_guard control(impl.controlMutex);
    impl.volume.store(volume);
    // Where the sink applies it, the samples leave unscaled.
    impl.ring.setVolume(sink_->setVolume(volume) ? 1.0f : volume);
}

float AudioOutputQueue::volume() const { return impl_->volume.load(); }

bool AudioOutputQueue::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

std::int64_t AudioOutputQueue::renderedSampleTime() const { return sink_->renderedFrames(); }

}  // namespace tavelo::audio
