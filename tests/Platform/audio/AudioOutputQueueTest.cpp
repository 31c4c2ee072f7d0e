/*
 * Plays short encoded tones through an AudioOutputQueue and checks what it renders and reports.
 * `stream` supplies parsed packets, `fill` copies them into the queue's buffers, and the queue
 * decodes them for a sink to pull. A Recorder collects the callbacks under its mutex and lets the
 * test wait for them. Manual sinks render only what `advance` asks for, which makes exact frame
 * counts possible, while the capture sink writes a WAV file that is read back. A Recorder has to
 * outlive its queue, since the callbacks point into it.
 */
#include "Platform/audio/out/AudioOutputQueue.h"
#include "Platform/audio/out/NullSink.h"
#include "Platform/audio/out/WavCaptureSink.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tavelo::audio {
namespace {

using namespace std::chrono_literals;
using Buffer = AudioOutputQueue::Buffer;

constexpr double kTone = 440.0;

// Encodes and parses each stream on first use and keeps it for later tests. The returned reference
// stays valid when other names are added, because std::map does not move its elements. An entry
// that came out without packets is built again on the next call.
const test::ParsedStream& stream(const std::string& name) {
    static std::map<std::string, test::ParsedStream> streams;
    static const std::filesystem::path dir = test::makeTempDir();
    auto& s = streams[name];
    if (s.packets.empty()) {
        std::vector<std::uint8_t> bytes;
        if (name == "mp3")
            bytes = test::makeTone(dir / "q.mp3", kTone, 3, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k"});
        else if (name == "aac")
            bytes = test::makeTone(dir / "q.aac", kTone, 3, 44100, 2, {"-c:a", "aac", "-b:a", "64k", "-f", "adts"});
        else if (name == "flac")
            bytes = test::makeTone(dir / "q.flac", kTone, 3, 48000, 1, {"-c:a", "flac"});
        else if (name == "opus")
            bytes = test::makeTone(dir / "q.opus", kTone, 3, 48000, 2, {"-c:a", "libopus", "-b:a", "64k", "-f", "ogg"});
        s = test::parseStream(bytes);
    }
    return s;
}

// Records what the queue reports, and lets a test wait for it.
struct Recorder {
    // The callbacks hold this while they write the lists, and `waitFor` holds it while its
    // condition reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // In the order of the reports: the buffer and whether it was played rather than dropped.
    std::vector<std::pair<Buffer*, bool>> done;
    // The queue's sample time at each report, with the same index as `done`; -1 while `queue` is
    // not set.
    std::vector<std::int64_t> renderedAtDone;
    std::vector<bool> running;
    std::size_t pcmFrames = 0;
    std::vector<std::size_t> pcmPieces;  // frames of each piece the tap saw
    // Set by the test after creation, because the callbacks must exist before the queue does.
    AudioOutputQueue* queue = nullptr;

    // The lambdas capture `this`, so the Recorder must neither move nor die while the queue can
    // still call them.
    AudioOutputQueue::Callbacks callbacks() {
        AudioOutputQueue::Callbacks cb;
        cb.onBufferDone = [this](Buffer& b, bool played) {
            std::lock_guard lock(mutex);
            done.emplace_back(&b, played);
            renderedAtDone.push_back(queue ? queue->renderedSampleTime() : -1);
            changed.notify_all();
        };
        cb.onRunningChanged = [this](bool r) {
            std::lock_guard lock(mutex);
            running.push_back(r);
            changed.notify_all();
        };
        // Does not notify, so a `waitFor` condition on the PCM counts would not be woken by new
        // pieces.
        cb.onPcm = [this](const PcmBuffer& pcm) {
            std::lock_guard lock(mutex);
            pcmFrames += pcm.frameLength();
            pcmPieces.push_back(pcm.frameLength());
        };
        return cb;
    }
    // The condition runs with the mutex held and must read the lists directly; calling `doneCount`
    // from it would lock the same mutex twice. Returns false if the condition still fails at the
    // limit.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, condition);
    }
    std::size_t doneCount() {
        std::lock_guard lock(mutex);
        return done.size();
    }
};

// Copies `count` packets starting at `first` into the buffer; returns the descriptions.
std::vector<PacketDescription> fill(Buffer& b, const test::ParsedStream& s, std::size_t first, std::size_t count) {
    std::vector<PacketDescription> descs;
    // Starts the buffer over, so one that came back from the queue can be filled again. Offsets in
    // the descriptions count from the start of its data.
    b.byteSize = 0;
    for (std::size_t i = first; i < first + count && i < s.packets.size(); ++i) {
        const auto& p = s.packets[i];
        // Stops at the first packet that does not fit, so fewer than `count` may be copied. A
        // caller walking through the stream has to move on by the number of descriptions returned.
        if (b.byteSize + p.size() > b.capacity()) break;
        std::memcpy(b.data() + b.byteSize, p.data(), p.size());
        descs.push_back({b.byteSize, 0, std::uint32_t(p.size())});
        b.byteSize += std::uint32_t(p.size());
    }
    return descs;
}

// Pulls exactly `frames` frames from a manual sink (waiting for the decoder).
void advance(ClockedSink& sink, std::size_t frames) {
    // A short count from the sink means the decoder has not caught up yet, so the rest is asked
    // for again until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (frames > 0 && std::chrono::steady_clock::now() < deadline) {
        const std::size_t got = sink.advance(frames);
        frames -= got;
        if (got == 0) std::this_thread::yield();
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(frames, 0u) << "the decoder did not deliver";
}

class AudioOutputQueuePlayback : public ::testing::TestWithParam<std::string> {};

// Plays a whole stream per format with a fixed set of buffers, then checks the reports and the
// captured sound. A buffer that is lost, repeated or out of order shows in `order` against `done`,
// and a gap shows in the capture.
TEST_P(AudioOutputQueuePlayback, PlaysEveryBufferInOrderIntoTheCapture) {
    const auto& s = stream(GetParam());
    ASSERT_FALSE(s.packets.empty());
    const auto dir = test::makeTempDir();
    const auto wav = dir / "out.wav";
    Recorder rec;
    std::string error;
    auto queue = AudioOutputQueue::create(s.format, std::make_unique<WavCaptureSink>(wav), rec.callbacks(), &error);
    ASSERT_TRUE(queue) << error;
    rec.queue = queue.get();

    // Sixteen buffers of 32 KiB refilled as they come back, as a packet player does.
    std::vector<Buffer*> free;
    for (int i = 0; i < 16; ++i) free.push_back(queue->allocateBuffer(32768));
    std::vector<Buffer*> order;
    std::size_t next = 0, returned = 0;
    queue->start();
    while (next < s.packets.size()) {
        if (free.empty()) {
            // `returned` counts the reports already recycled. With no free buffer left, the test
            // waits for a newer one, then takes the lock again because callbacks may still append
            // to `done`.
            ASSERT_TRUE(rec.waitFor([&] { return rec.done.size() > returned; }));
            std::lock_guard lock(rec.mutex);
            for (; returned < rec.done.size(); ++returned) free.push_back(rec.done[returned].first);
        }
        Buffer* b = free.back();
        free.pop_back();
        const auto descs = fill(*b, s, next, 7);
        // Moves by what was really copied, so a packet that did not fit opens the next buffer.
        next += descs.size();
        ASSERT_TRUE(queue->enqueueBuffer(*b, descs));
        order.push_back(b);
    }
    queue->flush();
    // A stop that is not immediate lets the queued buffers play out, which is why every one of
    // them must be reported as played below.
    queue->stop(false);
    // The stop is the last thing reported: once it has come, all buffers must already be in
    // `done`, so no further wait follows.
    ASSERT_TRUE(rec.waitFor([&] { return !rec.running.empty() && !rec.running.back(); }));
    ASSERT_EQ(rec.done.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(rec.done[i].first, order[i]) << i;
        EXPECT_TRUE(rec.done[i].second) << i;
    }
    EXPECT_EQ(rec.running, (std::vector<bool>{true, false}));
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(std::size_t(queue->renderedSampleTime()), rec.pcmFrames);
    // The queue owns the sink, so both are gone before the file is read.
    queue.reset();

    test::WavData captured;
    ASSERT_TRUE(test::readWav(wav, captured));
    EXPECT_EQ(captured.sampleRate, int(s.format.sampleRate));
    EXPECT_EQ(captured.channels, int(s.format.channels));
    EXPECT_EQ(captured.samples.size() / captured.channels, rec.pcmFrames);
    // Only a lower bound, since encoders pad the ends of a stream. At 44100 Hz it is 132299
    // frames, one less than three seconds.
    EXPECT_GE(double(rec.pcmFrames), 3.0 * s.format.sampleRate - 1);
    EXPECT_NEAR(test::toneFrequency(captured.samples, captured.channels, captured.sampleRate, 4096), kTone, kTone * 0.01);
    // A longer run of silence inside a steady tone would mean a gap where two pieces meet.
    EXPECT_LT(test::longestSilentRun(captured.samples, captured.channels), 32u);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioOutputQueuePlayback, ::testing::Values("mp3", "aac", "flac", "opus"));

// A queue whose sink renders only when told to. `rec` is declared first and so destroyed last,
// after the queue that calls into it. `sink` points at an object the queue owns and is valid only
// as long as the queue. The object must stay where it was built, as the callbacks hold the address
// of `rec`.
struct ManualQueue {
    Recorder rec;
    NullSink* sink = nullptr;
    std::unique_ptr<AudioOutputQueue> queue;
    explicit ManualQueue(const StreamFormat& f) {
        auto owned = std::make_unique<NullSink>(ClockedSink::Pacing::manual);
        // Taken before the move, which leaves `owned` empty.
        sink = owned.get();
        queue = AudioOutputQueue::create(f, std::move(owned), rec.callbacks());
        rec.queue = queue.get();
    }
};

// Three buffers of 4 * 1152 = 4608 frames each are rendered in measured steps, and the sample time
// noted at each report shows whether it came too early.
TEST(AudioOutputQueue, BufferIsReportedOnlyOnceItsLastFrameWasRendered) {
    const auto& s = stream("mp3");  // 1152 frames per packet
    ManualQueue m(s.format);
    ASSERT_TRUE(m.queue);
    constexpr std::size_t kPackets = 4, kFrames = kPackets * 1152;
    std::vector<Buffer*> buffers;
    for (int i = 0; i < 3; ++i) {
        Buffer* b = m.queue->allocateBuffer(32768);
        ASSERT_TRUE(m.queue->enqueueBuffer(*b, fill(*b, s, i * kPackets, kPackets)));
        buffers.push_back(b);
    }
    m.queue->start();
    // Stops one frame short of the first buffer's end. A report at this point would record 4607
    // instead of 4608 and fail the last check.
    advance(*m.sink, kFrames - 1);
    advance(*m.sink, 1);
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 1; }));
    advance(*m.sink, 2 * kFrames);
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 3; }));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.rec.done[i].first, buffers[i]);
        EXPECT_TRUE(m.rec.done[i].second);
        // Reported no earlier than its last frame was rendered.
        EXPECT_GE(m.rec.renderedAtDone[i], std::int64_t((i + 1) * kFrames)) << i;
    }
    // With the first buffer rendered but one frame, the report had not come yet:
    // its callback saw the full count.
    EXPECT_EQ(m.rec.renderedAtDone[0], std::int64_t(kFrames));
}

// An immediate stop must hand back all sixteen buffers in the order they were queued, and leave
// the queue fit to be started again.
TEST(AudioOutputQueue, ImmediateStopDropsBuffersInFlightAndAllowsRestart) {
    const auto& s = stream("aac");
    ManualQueue m(s.format);
    ASSERT_TRUE(m.queue);
    std::vector<Buffer*> buffers;
    for (int i = 0; i < 16; ++i) {
        Buffer* b = m.queue->allocateBuffer(32768);
        ASSERT_TRUE(m.queue->enqueueBuffer(*b, fill(*b, s, std::size_t(i) * 5, 5)));
        buffers.push_back(b);
    }
    m.queue->start();
    // Five AAC packets of 1024 frames make 5120, so 6000 ends 880 frames into the second buffer.
    advance(*m.sink, 6000);  // somewhat more than the first buffer
    m.queue->stop(true);
    EXPECT_FALSE(m.queue->isRunning());
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 16; }));
    std::size_t played = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(m.rec.done[i].first, buffers[i]);  // in order, played ones first
        played += m.rec.done[i].second;
    }
    // The first buffer was rendered to its end and must count as played. The upper bound leaves
    // room for the second, which the stop cut into; the other fourteen must be dropped.
    EXPECT_GE(played, 1u);
    EXPECT_LE(played, 2u);
    EXPECT_EQ(m.sink->advance(100000), 0u);  // nothing left to render

    // Stopped buffers can be queued again and play after a restart.
    ASSERT_TRUE(m.queue->enqueueBuffer(*buffers[0], fill(*buffers[0], s, 0, 5)));
    m.queue->start();
    advance(*m.sink, 5 * 1024);
    // The sixteen reports from before, plus the one for the buffer queued again.
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 17; }));
    EXPECT_TRUE(m.rec.done[16].second);
    EXPECT_EQ(m.rec.running, (std::vector<bool>{true, false, true}));
}

// Has no expectation about the reports: a crash or a hang in the teardown is what would fail it.
// Odd rounds stop at once before the queue is destroyed, even rounds destroy it while it may still
// be decoding and rendering.
TEST(AudioOutputQueue, DestroyingWithBuffersInFlightIsSafe) {
    const auto& s = stream("mp3");
    for (int round = 0; round < 20; ++round) {
        // Declared before the queue, so it is still there for callbacks made during destruction.
        Recorder rec;
        auto queue = AudioOutputQueue::create(s.format, std::make_unique<NullSink>(ClockedSink::Pacing::asFastAsFed),
                                              rec.callbacks());
        ASSERT_TRUE(queue);
        for (int i = 0; i < 16; ++i) {
            Buffer* b = queue->allocateBuffer(32768);
            queue->enqueueBuffer(*b, fill(*b, s, std::size_t(i) * 10, 10));
        }
        queue->start();
        if (round % 2) queue->stop(true);
        queue.reset();
    }
}

// Covers three kinds of refusal (sizes that cannot be allocated, buffers filled past their
// capacity, buffers the queue does not hold free) and then the packets that are skipped within an
// accepted buffer.
TEST(AudioOutputQueue, RefusesWhatDoesNotFitAndSkipsBrokenPackets) {
    const auto& s = stream("mp3");
    ManualQueue m(s.format);
    ASSERT_TRUE(m.queue);
    EXPECT_EQ(m.queue->allocateBuffer(0), nullptr);
    EXPECT_EQ(m.queue->allocateBuffer(17 * 1024 * 1024), nullptr);

    Buffer* b = m.queue->allocateBuffer(4096);
    b->byteSize = 4097;  // more than it holds
    EXPECT_FALSE(m.queue->enqueueBuffer(*b));

    // A packet that reaches past the bytes, one with a negative offset, and a
    // packet of noise: skipped; the good packet still plays.
    const auto& good = s.packets[0];
    std::memcpy(b->data(), good.data(), good.size());
    // An MP3 packet at 128 kbit/s and 44100 Hz is about 418 bytes, so with 600 bytes of noise
    // behind it the data stays well within the 4096 allocated.
    std::memset(b->data() + good.size(), 0x5A, 600);
    b->byteSize = std::uint32_t(good.size() + 600);
    const std::vector<PacketDescription> descs = {
        {0, 0, std::uint32_t(good.size())},
        {std::int64_t(good.size()), 0, 600},
        {std::int64_t(good.size()), 0, 1u << 30},
        {-5, 0, 10},
    };
    ASSERT_TRUE(m.queue->enqueueBuffer(*b, descs));
    // A buffer belongs to the queue from the moment it is accepted until it is reported.
    EXPECT_FALSE(m.queue->enqueueBuffer(*b, descs));  // queued already

    ManualQueue other(s.format);
    Buffer* foreign = other.queue->allocateBuffer(1024);
    // A size that fits, so that coming from another queue is the only ground for refusing it.
    foreign->byteSize = 10;
    EXPECT_FALSE(m.queue->enqueueBuffer(*foreign));

    m.queue->start();
    // One packet's worth of frames completes the buffer. Had a broken packet added frames, the
    // report would still be waiting for them.
    advance(*m.sink, 1152);
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 1; }));
    EXPECT_TRUE(m.rec.done[0].second);
}

TEST(AudioOutputQueue, VolumeScalesTheRenderedSamples) {
    const auto& s = stream("flac");
    const auto dir = test::makeTempDir();
    // Plays the same four packets at the given volume and returns the highest absolute sample.
    // Every call writes the same file, so the result must be taken before the next call.
    auto peakAt = [&](float volume) {
        Recorder rec;
        auto queue = AudioOutputQueue::create(
            s.format, std::make_unique<WavCaptureSink>(dir / "v.wav", ClockedSink::Pacing::asFastAsFed), rec.callbacks());
        rec.queue = queue.get();
        // Set before the start, so the whole capture has this volume.
        queue->setVolume(volume);
        Buffer* b = queue->allocateBuffer(65536);
        queue->enqueueBuffer(*b, fill(*b, s, 0, 4));
        queue->start();
        EXPECT_TRUE(rec.waitFor([&] { return rec.done.size() == 1; }));
        // Ends the sink before its file is read.
        queue.reset();
        test::WavData w;
        EXPECT_TRUE(test::readWav(dir / "v.wav", w));
        float peak = 0;
        for (float x : w.samples) peak = std::max(peak, std::fabs(x));
        return peak;
    };
    const float full = peakAt(1.0f);
    // Without this a silent capture would pass the scaled checks below, as zero scales to zero.
    ASSERT_GT(full, 0.05f);
    EXPECT_NEAR(peakAt(0.25f), full * 0.25f, full * 0.01f);
    EXPECT_EQ(peakAt(0.0f), 0.0f);
}

// Pausing must stop the frames without ending the run: no buffer is lost, the sample time stands
// still, and no change of running is reported.
TEST(AudioOutputQueue, PauseHoldsRenderingAndStartResumesIt) {
    const auto& s = stream("mp3");
    ManualQueue m(s.format);
    ASSERT_TRUE(m.queue);
    Buffer* b = m.queue->allocateBuffer(32768);
    ASSERT_TRUE(m.queue->enqueueBuffer(*b, fill(*b, s, 0, 4)));
    m.queue->start();
    advance(*m.sink, 1000);
    m.queue->pause();
    // 3608 frames of the buffer are still unrendered, yet a paused queue must give none of them.
    EXPECT_EQ(m.sink->advance(10000), 0u);
    EXPECT_TRUE(m.queue->isRunning());
    EXPECT_EQ(m.queue->renderedSampleTime(), 1000);
    m.queue->start();
    // Exactly the rest, 4608 - 1000 = 3608 frames, so nothing was skipped or played twice across
    // the pause.
    advance(*m.sink, 4 * 1152 - 1000);
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 1; }));
    EXPECT_TRUE(m.rec.done[0].second);
    EXPECT_EQ(m.rec.running, (std::vector<bool>{true}));
}

// Unlike an immediate stop, a reset drops the buffers but leaves the queue running, so new ones
// play without another start.
TEST(AudioOutputQueue, ResetDropsQueuedBuffersButKeepsRunning) {
    const auto& s = stream("mp3");
    ManualQueue m(s.format);
    ASSERT_TRUE(m.queue);
    std::vector<Buffer*> buffers;
    for (int i = 0; i < 4; ++i) {
        Buffer* b = m.queue->allocateBuffer(32768);
        ASSERT_TRUE(m.queue->enqueueBuffer(*b, fill(*b, s, std::size_t(i) * 4, 4)));
        buffers.push_back(b);
    }
    m.queue->start();
    // The manual sink has not been advanced, so no buffer can have been played and all four must
    // come back as dropped.
    m.queue->reset();
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 4; }));
    for (const auto& [buffer, played] : m.rec.done) EXPECT_FALSE(played);
    EXPECT_TRUE(m.queue->isRunning());
    // Taken as the reference instead of assuming zero; the new buffer must add its own 4608 frames
    // to it.
    const std::int64_t before = m.queue->renderedSampleTime();

    ASSERT_TRUE(m.queue->enqueueBuffer(*buffers[0], fill(*buffers[0], s, 20, 4)));
    advance(*m.sink, 4 * 1152);
    ASSERT_TRUE(m.rec.waitFor([&] { return m.rec.done.size() == 5; }));
    EXPECT_TRUE(m.rec.done[4].second);
    EXPECT_EQ(m.queue->renderedSampleTime(), before + 4 * 1152);
}

// A device that renders nothing and can be made to fail.
class FailingSink final : public AudioSink {
public:
    bool open(const SinkFormat&, SinkSource& source, std::string&) override {
        // Kept so that `fail` can reach the queue later; calling `fail` before the sink is opened
        // would use a null pointer.
        source_ = &source;
        return true;
    }
    void play() override {}
    void pause() override {}
    void discard() override {}
    // Stays at zero, so no buffer can ever count as played.
    std::int64_t renderedFrames() const override { return 0; }
    std::string failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    void fail() {
        {
            std::lock_guard lock(mutex_);
            failure_ = "device gone";
        }
        // Called after the text is set and the lock released. The queue may answer by asking for
        // `failure`, which takes the same mutex.
        source_->renderedChanged();
    }

private:
    SinkSource* source_ = nullptr;
    mutable std::mutex mutex_;
    std::string failure_;
};

// When the device fails, the queue has to return every buffer as dropped and report the end of
// running by itself, without a call to stop.
TEST(AudioOutputQueue, FailingSinkHandsEveryBufferBackAndStops) {
    const auto& s = stream("mp3");
    Recorder rec;
    auto owned = std::make_unique<FailingSink>();
    FailingSink* sink = owned.get();
    auto queue = AudioOutputQueue::create(s.format, std::move(owned), rec.callbacks());
    ASSERT_TRUE(queue);
    for (int i = 0; i < 3; ++i) {
        Buffer* b = queue->allocateBuffer(32768);
        ASSERT_TRUE(queue->enqueueBuffer(*b, fill(*b, s, std::size_t(i) * 4, 4)));
    }
    queue->start();
    sink->fail();
    // Buffers and running state are reported by separate callbacks, so the wait covers both.
    ASSERT_TRUE(rec.waitFor([&] { return rec.done.size() == 3 && rec.running.size() == 2; }));
    for (const auto& [buffer, played] : rec.done) EXPECT_FALSE(played);
    EXPECT_EQ(rec.running, (std::vector<bool>{true, false}));
    EXPECT_FALSE(queue->isRunning());
}

// A device driven by the test that notes when the queue says frames arrived.
class WatchingSink final : public AudioSink {
public:
    bool open(const SinkFormat&, SinkSource& source, std::string&) override {
        source_ = &source;
        return true;
    }
    void play() override {}
    void pause() override {}
    void discard() override {}
    // Atomic, because the queue may read it on another thread while the test is rendering.
    std::int64_t renderedFrames() const override { return rendered_.load(); }
    void framesArrived() override {
        std::lock_guard lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
    }
    bool waitForArrival() {
        std::unique_lock lock(mutex_);
        // Checks the count rather than the signal alone, so an arrival before the wait began is
        // not missed.
        return changed_.wait_for(lock, 10s, [&] { return arrivals_ > 0; });
    }
    // Renders what the source holds; returns the frames.
    std::size_t renderAll() {
        // Room for 4096 frames of two interleaved channels; a stream with more channels would
        // overrun it.
        std::vector<float> frames(4096 * 2);
        std::size_t total = 0;
        while (const std::size_t got = source_->pull(frames.data(), 4096)) total += got;
        // Raised before the source is told, so that the queue finds the new count when it looks.
        rendered_ += std::int64_t(total);
        source_->renderedChanged();
        return total;
    }

private:
    SinkSource* source_ = nullptr;
    std::atomic<std::int64_t> rendered_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
};

// A full 32 KiB buffer is seconds of a radio stream: its first frames reach the
// sink (which hears that they came) while the rest is still to be decoded.
TEST(AudioOutputQueue, AFullBufferReachesTheSinkInPiecesAndTheSinkHearsOfTheFirst) {
    const auto& s = stream("mp3");
    Recorder rec;
    auto owned = std::make_unique<WatchingSink>();
    WatchingSink* sink = owned.get();
    auto queue = AudioOutputQueue::create(s.format, std::move(owned), rec.callbacks());
    ASSERT_TRUE(queue);
    rec.queue = queue.get();
    Buffer* b = queue->allocateBuffer(32768);
    // Asks for the whole stream and gets what fits: at about 418 bytes a packet, 32768 bytes hold
    // some 78 packets, or two seconds of sound.
    const auto descs = fill(*b, s, 0, s.packets.size());
    ASSERT_GT(descs.size(), 60u);
    ASSERT_TRUE(queue->enqueueBuffer(*b, descs));
    queue->start();
    ASSERT_TRUE(sink->waitForArrival());

    // Renders as the decoder delivers, until the buffer is reported.
    std::size_t rendered = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls through `doneCount`, which releases the lock each time. The lock below is taken only
    // after the loop, because rendering can set off callbacks that need it.
    while (rec.doneCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        rendered += sink->renderAll();
        std::this_thread::yield();
    }
    std::lock_guard lock(rec.mutex);
    ASSERT_EQ(1u, rec.done.size());
    EXPECT_TRUE(rec.done[0].second);
    EXPECT_EQ(rec.pcmFrames, rendered);
    // A buffer decoded in one go would have given a single piece.
    ASSERT_GT(rec.pcmPieces.size(), 4u);
    // Each piece is a few kilobytes of packets: at most 4096 bytes, about ten MP3 frames.
    EXPECT_LE(rec.pcmPieces.front(), 10u * 1152);
}

// Creation is where a stream that cannot be played is turned down: first for an unknown format,
// then for a known one with a sample rate of zero.
TEST(AudioOutputQueue, UndecodableFormatIsRefusedAtCreation) {
    StreamFormat f;
    f.formatId = fourCC("zzzz");
    f.sampleRate = 44100;
    f.channels = 2;
    std::string error;
    EXPECT_FALSE(AudioOutputQueue::create(f, std::make_unique<NullSink>(), {}, &error));
    EXPECT_NE(error, "");
    f.formatId = formatid::mp3;
    f.sampleRate = 0;
    // `error` still holds the text of the first refusal, so only the missing queue is checked
    // here.
    EXPECT_FALSE(AudioOutputQueue::create(f, std::make_unique<NullSink>(), {}, &error));
}

}  // namespace
}  // namespace tavelo::audio
