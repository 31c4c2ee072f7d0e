/*
 * Plays tones through PulseAudioSink into a PulseAudio server run by a test rig, and judges the
 * sink by what a recording of its monitor holds. Most tests go through AudioOutputQueue: packets
 * are copied into its buffers and enqueued, the queue is started, and callbacks update counters
 * under a mutex while the test waits on a condition variable. One test drives the sink directly
 * with a source of its own, to pin down when frames are pulled. The recorder has to be writing
 * before playback starts, and the queue has to go before the recording is stopped, or the ends of
 * the tone could be missed.
 */
#include "Platform/audio/out/AudioOutputQueue.h"
#include "Platform/audio/out/PulseAudioSink.h"

#include "AudioTestSupport.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PulseAudioRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace tavelo::audio {
namespace {

using namespace std::chrono_literals;

TEST(PulseAudioSink, PlaysAToneThatTheSinkMonitorHears) {
    tavelo::test::PulseAudioRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "PulseAudio", rig.failure());

    const auto dir = test::makeTempDir();
    const auto bytes = test::makeTone(dir / "t.mp3", 440, 3, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k"});
    const auto s = test::parseStream(bytes);
    ASSERT_FALSE(s.packets.empty());

    const auto recording = dir / "monitor.raw";
    ASSERT_TRUE(rig.startRecording(recording, 44100, 2));
    // The file may not exist yet, so an error counts as nothing recorded.
    auto recorded = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(recording, ec);
        return ec ? 0 : size;
    };
    // Waits up to 500 * 10 ms = 5 s for the recorder's first bytes, so that the start of the tone
    // is not lost.
    for (int i = 0; i < 500 && recorded() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(recorded(), 0u) << "parec records nothing";

    PulseAudioSink::Options options;
    options.server = rig.server();
    options.device = rig.sinkName();
    // Guards the counters and flags below, which the callbacks change while the test thread waits
    // on them.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t played = 0;
    bool running = false;
    std::size_t decoded = 0;
    std::chrono::steady_clock::time_point lastPlayed;
    AudioOutputQueue::Callbacks callbacks;
    callbacks.onPcm = [&](const PcmBuffer& pcm) {
        std::lock_guard lock(mutex);
        decoded += pcm.frameLength();
        changed.notify_all();
    };
    callbacks.onBufferDone = [&](AudioOutputQueue::Buffer&, bool wasPlayed) {
        std::lock_guard lock(mutex);
        // Adds 1 for a buffer that was played and 0 for one that was dropped, so a single dropped
        // buffer keeps played below buffers.
        played += wasPlayed;
        lastPlayed = std::chrono::steady_clock::now();
        changed.notify_all();
    };
    callbacks.onRunningChanged = [&](bool r) {
        std::lock_guard lock(mutex);
        running = r;
        changed.notify_all();
    };
    std::string error;
    // The callbacks hold references to the locals above. The queue is declared after them and so
    // is destroyed first, also when an assertion leaves the test early.
    auto queue = AudioOutputQueue::create(s.format, std::make_unique<PulseAudioSink>(options), callbacks, &error);
    ASSERT_TRUE(queue) << error;

    std::size_t buffers = 0;
    for (std::size_t next = 0; next < s.packets.size(); ++buffers) {
        auto* b = queue->allocateBuffer(8192);
        std::vector<PacketDescription> descs;
        b->byteSize = 0;
        // Packs as many whole packets as fit. MP3 packets at 128 kbit/s and 44100 Hz take about
        // 418 bytes, so 8192 bytes hold 19 of them. A packet that does not fit stays at next and
        // opens the following buffer.
        for (; next < s.packets.size() && b->byteSize + s.packets[next].size() <= b->capacity(); ++next) {
            std::memcpy(b->data() + b->byteSize, s.packets[next].data(), s.packets[next].size());
            // byteSize is still the start of this packet here; it may grow only after the
            // description is made.
            descs.push_back({b->byteSize, 0, std::uint32_t(s.packets[next].size())});
            b->byteSize += std::uint32_t(s.packets[next].size());
        }
        ASSERT_TRUE(queue->enqueueBuffer(*b, descs));
    }
    {
        // The decoder's head start first: this is about what the sink does with
        // the audio. Started at once, the first piece alone goes to the server,
        // and a decoder starved of CPU leaves a gap after it.
        std::unique_lock lock(mutex);
        // 44100 frames are one second of decoded audio. They arrive before start(), since decoding
        // begins once buffers are enqueued.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return decoded >= 44100; })) << decoded << " frames decoded";
    }
    const auto started = std::chrono::steady_clock::now();
    queue->start();
    // false asks for a stop after the enqueued buffers have played, as against stop(true), which
    // drops them.
    queue->stop(false);
    {
        std::unique_lock lock(mutex);
        // running is false from the outset, so the count of played buffers is what proves that
        // playback took place.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return played == buffers && !running; }))
            << played << " of " << buffers << " buffers played";
    }
    // "Played" follows the device: three seconds of audio take about three seconds.
    EXPECT_GT(lastPlayed - started, 2500ms);
    EXPECT_GE(queue->renderedSampleTime(), std::int64_t(3 * 44100));
    EXPECT_EQ(queue->sink().failure(), "");
    // The sink goes with the queue, and the recorder runs a little longer to take in what is still
    // on its way.
    queue.reset();
    std::this_thread::sleep_for(100ms);  // let the monitor catch the tail
    rig.stopRecording();

    const auto heard = test::trimToLoud(test::readS16(recording), 2);
    // 132300 frames are expected, give or take 2205, which is 50 ms.
    EXPECT_NEAR(double(heard.size() / 2), 3 * 44100, 0.05 * 44100);  // all of it, in one piece
    EXPECT_NEAR(test::toneFrequency(heard, 2, 44100), 440, 440 * 0.01);
    // At 44100 Hz 32 frames are about 0.7 ms, far longer than a 440 Hz sine stays near zero.
    EXPECT_LT(test::longestSilentRun(heard, 2), 32u);
    float peak = 0;
    for (float x : heard) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
}

TEST(PulseAudioSink, ImmediateStopMidPlayHandsEverythingBack) {
    tavelo::test::PulseAudioRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "PulseAudio", rig.failure());
    const auto dir = test::makeTempDir();
    const auto s = test::parseStream(
        test::makeTone(dir / "t.mp3", 440, 3, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k"}));
    ASSERT_FALSE(s.packets.empty());

    PulseAudioSink::Options options;
    options.server = rig.server();
    options.device = rig.sinkName();
    std::mutex mutex;
    std::condition_variable changed;
    // One entry for each finished buffer, in the order of the callbacks: true for played, false
    // for dropped.
    std::vector<bool> done;
    AudioOutputQueue::Callbacks callbacks;
    callbacks.onBufferDone = [&](AudioOutputQueue::Buffer&, bool played) {
        std::lock_guard lock(mutex);
        done.push_back(played);
        changed.notify_all();
    };
    auto queue = AudioOutputQueue::create(s.format, std::make_unique<PulseAudioSink>(options), callbacks);
    ASSERT_TRUE(queue);
    std::size_t buffers = 0;
    // Ten MP3 packets of 1152 frames last about 0.26 s, so three seconds make around a dozen
    // buffers, enough for some to be left when the stop comes.
    for (std::size_t next = 0; next < s.packets.size(); next += 10, ++buffers) {
        auto* b = queue->allocateBuffer(8192);
        std::vector<PacketDescription> descs;
        b->byteSize = 0;
        for (std::size_t i = next; i < std::min(next + 10, s.packets.size()); ++i) {
            std::memcpy(b->data() + b->byteSize, s.packets[i].data(), s.packets[i].size());
            descs.push_back({b->byteSize, 0, std::uint32_t(s.packets[i].size())});
            b->byteSize += std::uint32_t(s.packets[i].size());
        }
        ASSERT_TRUE(queue->enqueueBuffer(*b, descs));
    }
    queue->start();
    {
        // The lock ends with this block, before stop(true): onBufferDone takes the same mutex and
        // could not report the dropped buffers while the test held it.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return done.size() >= 2; }));
    }
    queue->stop(true);
    // Declared after the queue, so it is released before the queue's destructor runs.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return done.size() == buffers; }));
    // Played buffers first, then the dropped rest.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end(), std::greater<>()));
    // At least one buffer must have been dropped, or the stop came too late to test anything.
    EXPECT_FALSE(done.back());
    EXPECT_FALSE(queue->isRunning());
}

// Peak heard on the monitor while a three-second tone plays at `volume`.
float peakHeardAtVolume(float volume) {
    // Each call has a rig and a recording of its own, so one volume cannot leak into the next
    // measurement. -1 reports a failed setup or a timeout.
    tavelo::test::PulseAudioRig rig;
    if (!rig.started()) return -1;
    const auto dir = test::makeTempDir();
    const auto s = test::parseStream(
        test::makeTone(dir / "t.mp3", 440, 3, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k"}));
    const auto recording = dir / "monitor.raw";
    if (s.packets.empty() || !rig.startRecording(recording, 44100, 2)) return -1;
    auto recorded = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(recording, ec);
        return ec ? 0 : size;
    };
    for (int i = 0; i < 500 && recorded() == 0; ++i) std::this_thread::sleep_for(10ms);

    PulseAudioSink::Options options;
    options.server = rig.server();
    options.device = rig.sinkName();
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    AudioOutputQueue::Callbacks callbacks;
    callbacks.onRunningChanged = [&](bool r) {
        std::lock_guard lock(mutex);
        running = r;
        changed.notify_all();
    };
    auto queue = AudioOutputQueue::create(s.format, std::make_unique<PulseAudioSink>(options), callbacks);
    if (!queue) return -1;
    // The whole tone goes into one buffer: three seconds at 128 kbit/s are about 48000 bytes, well
    // under the 131072 allocated.
    auto* b = queue->allocateBuffer(128 * 1024);
    std::vector<PacketDescription> descs;
    b->byteSize = 0;
    for (const auto& packet : s.packets) {
        std::memcpy(b->data() + b->byteSize, packet.data(), packet.size());
        descs.push_back({b->byteSize, 0, std::uint32_t(packet.size())});
        b->byteSize += std::uint32_t(packet.size());
    }
    // Set before start(), so that no part of the tone plays at another volume and raises the peak.
    queue->setVolume(volume);
    EXPECT_FLOAT_EQ(queue->volume(), volume);
    queue->enqueueBuffer(*b, descs);
    queue->start();
    queue->stop(false);
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 20s, [&] { return !running; })) return -1;
    }
    // A null sink renders up to two seconds ahead: let them pass before the stream goes.
    std::this_thread::sleep_for(2100ms);
    queue.reset();
    rig.stopRecording();
    float peak = 0;
    // The recording needs no trimming, as silence around the tone cannot raise the peak.
    for (float x : test::readS16(recording)) peak = std::max(peak, std::fabs(x));
    return peak;
}

// The volume is the stream's own on the server (heard at once, whatever the server
// holds), applied once: the samples leave the queue unscaled.
TEST(PulseAudioSink, VolumeScalesWhatIsHeardOnce) {
    // Gives a clear reason when the server does not start, which peakHeardAtVolume could report
    // only as -1.
    tavelo::test::PulseAudioRig probe;
    TAVELO_REQUIRE_PEER(probe.started(), "PulseAudio", probe.failure());
    const float full = peakHeardAtVolume(1.0f);
    const float quarter = peakHeardAtVolume(0.25f);
    // Also rules out the -1 of a failed run and a division by zero below.
    ASSERT_GT(full, 0.05f);
    // A volume applied twice would give 0.0625 and one never applied 1.0, both far outside the
    // tolerance.
    EXPECT_NEAR(quarter / full, 0.25, 0.03);
}

// A source that holds frames only once the test gives it some.
class GivenFrames final : public SinkSource {
public:
    // Hands out at most the frames it holds, and 0 when it holds none. The factor 2 is for stereo,
    // so the sink must be opened with two channels. The samples are zeros because the test counts
    // frames and does not listen.
    std::size_t pull(float* dst, std::size_t frames) override {
        std::lock_guard lock(mutex_);
        const std::size_t got = std::min(frames, held_);
        std::fill(dst, dst + got * 2, 0.0f);
        held_ -= got;
        pulled_ += got;
        return got;
    }
    void renderedChanged() override {}
    void give(std::size_t frames) {
        std::lock_guard lock(mutex_);
        held_ += frames;
    }
    // The total over all pulls; it never goes down.
    std::size_t pulled() {
        std::lock_guard lock(mutex_);
        return pulled_;
    }

private:
    std::mutex mutex_;
    std::size_t held_ = 0;
    std::size_t pulled_ = 0;
};

// At the start of playback the decoder's first frames come just after play(),
// which found none: told that they came, the sink writes them to the server then
// and there, not at a later top-up.
TEST(PulseAudioSink, FramesThatArriveAfterPlayFoundNoneAreWrittenWhenTheyCome) {
    tavelo::test::PulseAudioRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "PulseAudio", rig.failure());
    PulseAudioSink::Options options;
    options.server = rig.server();
    options.device = rig.sinkName();
    PulseAudioSink sink(options);
    GivenFrames source;
    std::string error;
    ASSERT_TRUE(sink.open({44100, 2}, source, error)) << error;
    sink.play();
    // The source is still empty, so play() can have taken nothing.
    EXPECT_EQ(0u, source.pulled());
    source.give(4410);
    sink.framesArrived();
    // Nothing waits between framesArrived() and this check, so all 4410 frames, 100 ms, must be
    // pulled before that call returns.
    EXPECT_EQ(4410u, source.pulled());
    sink.pause();
}

TEST(PulseAudioSink, OpenFailsClearlyWithoutAServer) {
    PulseAudioSink::Options options;
    options.server = "unix:/nonexistent/pulse/native";
    std::string error;
    StreamFormat f;
    f.formatId = formatid::mp3;
    f.sampleRate = 44100;
    f.channels = 2;
    // No packet is needed: create() itself must fail when the sink cannot connect, and its error
    // must name PulseAudio.
    EXPECT_FALSE(AudioOutputQueue::create(f, std::make_unique<PulseAudioSink>(options), {}, &error));
    EXPECT_NE(error.find("PulseAudio"), std::string::npos) << error;
}

}  // namespace
}  // namespace tavelo::audio
