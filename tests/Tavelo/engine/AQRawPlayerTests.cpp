#include "Tavelo/engine/output/AQRawPlayer.h"

#include "FakePacketOutput.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using audio::PacketDescription;
using test::FakeOutputState;

// A batch of equal packets whose bytes count up from `first`, so that order and
// integrity of the played bytes can be checked.
struct Batch {
    std::vector<std::uint8_t> bytes;
    std::vector<PacketDescription> descriptions;
};
Batch makeBatch(std::uint32_t packets, std::uint32_t size, std::uint32_t& counter) {
    Batch b;
    for (std::uint32_t i = 0; i < packets; ++i) {
        b.descriptions.push_back({std::int64_t(b.bytes.size()), 0, size});
        for (std::uint32_t j = 0; j < size; ++j) b.bytes.push_back(std::uint8_t(counter++ * 7));
    }
    return b;
}

// Waits (bounded) for the feeder thread.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

class AQRawPlayerTest : public ::testing::Test {
protected:
    std::shared_ptr<AQRawPlayer> makePlayer() {
        audio::StreamFormat format;
        format.formatId = audio::formatid::mp3;
        format.sampleRate = 44100;
        auto p = AQRawPlayer::create(format, 0.5f,
                                     test::fakeOutputFactory(out));
        p->onBufferCompleted = [this] { record("completed"); };
        p->onMetadataPlayed = [this](const auto& artist, const auto& title) {
            record("title " + artist.value_or("-") + " / " + title.value_or("-"));
        };
        p->onBufferPlayed = [this](const auto& bytes, const auto&) { playedBytes += bytes.size(); };
        p->onUnderrun = [this] { record("underrun"); };
        p->onPlaybackResumed = [this] { record("resumed"); };
        return p;
    }
    void enqueue(AQRawPlayer& p, const Batch& b) {
        p.enqueue(b.bytes.data(), std::uint32_t(b.bytes.size()), std::uint32_t(b.descriptions.size()),
                  b.descriptions.data());
    }

    rt::VirtualTime vt;
    std::shared_ptr<FakeOutputState> out = std::make_shared<FakeOutputState>();
    // Told from the output's thread and the feeder's: one at a time.
    void record(std::string event) {
        std::lock_guard lock(eventsMutex);
        events.push_back(std::move(event));
    }
    std::mutex eventsMutex;
    std::vector<std::string> events;
    std::size_t playedBytes = 0;
    std::uint32_t counter = 0;
};

TEST_F(AQRawPlayerTest, FillsInlineAndSubmitsAtBufferSizeAndPacketLimits) {
    auto p = makePlayer();
    EXPECT_FLOAT_EQ(0.5f, out->volume);
    // 32 packets of 1024 bytes fill one buffer exactly: it is not submitted yet.
    enqueue(*p, makeBatch(32, 1024, counter));
    EXPECT_EQ(0u, out->submittedCount());
    // The next packet would pass 32768: the full buffer goes out first.
    enqueue(*p, makeBatch(1, 10, counter));
    ASSERT_EQ(1u, out->submittedCount());
    EXPECT_EQ(32768u, out->submitted[0].size());
    EXPECT_EQ(32u, out->submittedDescriptions[0].size());
    EXPECT_EQ(31 * 1024, out->submittedDescriptions[0].back().startOffset);
    // 511 more one-byte packets make 512 in the buffer: submitted right after the 512th.
    enqueue(*p, makeBatch(511, 1, counter));
    ASSERT_EQ(2u, out->submittedCount());
    EXPECT_EQ(512u, out->submittedDescriptions[1].size());
    EXPECT_EQ(0, out->starts);  // not started: buffers are only held
}

TEST_F(AQRawPlayerTest, ConstantBitRateBatchIsCutIntoEqualPacketsAndRemainderDropped) {
    auto p = makePlayer();
    std::vector<std::uint8_t> bytes(1003);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i);
    p->enqueue(bytes.data(), 1003, 4, nullptr);
    p->start();
    ASSERT_EQ(1u, out->submittedCount());
    EXPECT_EQ(1000u, out->submitted[0].size());
    const std::vector<PacketDescription> expected{{0, 0, 250}, {250, 0, 250}, {500, 0, 250}, {750, 0, 250}};
    EXPECT_EQ(expected, out->submittedDescriptions[0]);
    EXPECT_EQ(1, out->starts);
    // A batch without packets plays nothing.
    p->enqueue(bytes.data(), 1003, 0, nullptr);
    EXPECT_EQ(1u, out->submittedCount());
}

TEST_F(AQRawPlayerTest, FullQueueHandsRestToFeederWhichPlaysInOrderWithoutTouchingHeldBuffers) {
    auto p = makePlayer();
    std::vector<std::uint8_t> given;
    // 16 buffers' worth plus a bit: the last slot is held when the batch needs it.
    for (int i = 0; i < 17; ++i) {
        auto b = makeBatch(4, 8192, counter);
        given.insert(given.end(), b.bytes.begin(), b.bytes.end());
        enqueue(*p, b);
    }
    EXPECT_EQ(16u, out->heldCount());
    // Further batches queue behind the handed-on rest, in order; 512-packet
    // submissions also meet held slots and wait.
    for (int i = 0; i < 3; ++i) {
        auto b = makeBatch(600, 3, counter);
        given.insert(given.end(), b.bytes.begin(), b.bytes.end());
        enqueue(*p, b);
    }
    p->start();
    // Playing buffers frees slots; the feeder fills them (completeOldest checks
    // that no held buffer changed meanwhile).
    ASSERT_TRUE(eventually([&] {
        if (out->heldCount() > 0) out->completeOldest();
        std::lock_guard lock(out->mutex);
        std::size_t total = 0;
        for (auto& s : out->submitted) total += s.size();
        return total + 32768 >= given.size() && out->held.empty();
    }));
    p->stop();  // the last partial buffer stays unsent; compare what was played
    std::vector<std::uint8_t> played;
    for (auto& s : out->submitted) played.insert(played.end(), s.begin(), s.end());
    ASSERT_LE(played.size(), given.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), given.begin()));
    EXPECT_GE(played.size() + 32768, given.size());
}

TEST_F(AQRawPlayerTest, StopWhileTheFeederWaitsEndsItWithoutFurtherSubmissions) {
    auto p = makePlayer();
    for (int i = 0; i < 20; ++i) enqueue(*p, makeBatch(4, 8192, counter));  // 16 held, the rest waits
    ASSERT_EQ(16u, out->heldCount());
    p->stop();
    const auto submitted = out->submittedCount();
    out->done(0);  // a completion racing the stop frees a slot
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(submitted, out->submittedCount());
    EXPECT_EQ(1, out->stops);
    p.reset();  // the feeder thread ends with the player
    vt.runUntilIdle();
}

TEST_F(AQRawPlayerTest, TitleIsReportedOnlyAfterItsBufferPlayed) {
    auto p = makePlayer();
    enqueue(*p, makeBatch(16, 2048, counter));  // buffer 0, full
    p->setPendingMetadata({"Old", "Replaced"});
    p->setPendingMetadata({"Artist", "Song"});  // the second before submission wins
    enqueue(*p, makeBatch(1, 2048, counter));   // submits buffer 0, now filling buffer 1
    p->setPendingMetadata({"Next", "One"});     // belongs to buffer 1
    enqueue(*p, makeBatch(15, 2048, counter));  // fills buffer 1
    p->start();                                 // submits buffer 1
    ASSERT_EQ(2u, out->heldCount());
    EXPECT_TRUE(events.empty());

    out->completeOldest();
    EXPECT_EQ((std::vector<std::string>{"completed", "title Artist / Song"}), events);
    EXPECT_EQ(32768u, playedBytes);
    events.clear();
    // A title whose buffer is dropped by stop() is never reported.
    p->stop();
    EXPECT_EQ(1, out->stops);
    out->done(1);  // a late completion after stop
    EXPECT_TRUE(events.empty());
}

TEST_F(AQRawPlayerTest, RunningDryRaisesUnderrunAfterHalfASecondAndNextBufferResumes) {
    auto p = makePlayer();
    enqueue(*p, makeBatch(3, 1000, counter));
    p->start();  // submits the partial buffer; not a resume
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(1, out->starts);
    out->completeOldest();
    vt.advance(400ms);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ((std::vector<std::string>{"completed"}), events);
    vt.advance(100ms);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ((std::vector<std::string>{"completed", "underrun"}), events);

    events.clear();
    enqueue(*p, makeBatch(33, 1000, counter));  // the 33rd packet submits the first 32
    EXPECT_EQ((std::vector<std::string>{"resumed"}), events);
    EXPECT_EQ(2, out->starts);  // restarted
    EXPECT_TRUE(p->isPlaying());
    // A buffer submitted before the check runs cancels the underrun.
    out->completeOldest();
    enqueue(*p, makeBatch(33, 1000, counter));
    vt.advance(1s);
    EXPECT_EQ((std::vector<std::string>{"resumed", "completed", "resumed"}), events);
}

TEST_F(AQRawPlayerTest, FlushSubmitsThePartBufferAtOnceAndBehindWhatTheFeederHolds) {
    auto p = makePlayer();
    enqueue(*p, makeBatch(3, 1000, counter));
    p->flush();  // before the start: held, not played, nothing started
    ASSERT_EQ(1u, out->submittedCount());
    EXPECT_EQ(3000u, out->submitted[0].size());
    EXPECT_EQ(0, out->starts);
    p->start();
    EXPECT_EQ(1u, out->submittedCount());
    p->flush();  // nothing filled: nothing to submit
    EXPECT_EQ(1u, out->submittedCount());

    // Dry, then a part buffer: flushed, it resumes the output.
    out->completeOldest();
    vt.advance(500ms);
    EXPECT_FALSE(p->isPlaying());
    enqueue(*p, makeBatch(2, 1000, counter));
    EXPECT_EQ(1u, out->submittedCount());
    events.clear();
    p->flush();
    ASSERT_EQ(2u, out->submittedCount());
    EXPECT_EQ((std::vector<std::string>{"resumed"}), events);
    EXPECT_TRUE(p->isPlaying());

    // Every slot held: the part buffer goes out after the packets the feeder places.
    std::vector<std::uint8_t> given;
    for (int i = 0; i < 16; ++i) {
        auto b = makeBatch(4, 8192, counter);
        given.insert(given.end(), b.bytes.begin(), b.bytes.end());
        enqueue(*p, b);
    }
    auto tail = makeBatch(5, 100, counter);
    given.insert(given.end(), tail.bytes.begin(), tail.bytes.end());
    enqueue(*p, tail);
    p->flush();
    ASSERT_TRUE(eventually([&] {
        if (out->heldCount() > 0) out->completeOldest();
        std::lock_guard lock(out->mutex);
        std::size_t total = 0;
        for (std::size_t i = 2; i < out->submitted.size(); ++i) total += out->submitted[i].size();
        return total == given.size();
    }));
    std::vector<std::uint8_t> played;
    for (std::size_t i = 2; i < out->submitted.size(); ++i) {
        played.insert(played.end(), out->submitted[i].begin(), out->submitted[i].end());
    }
    EXPECT_EQ(given, played);
    EXPECT_EQ(500u, out->submitted.back().size());
    p->stop();
}

TEST_F(AQRawPlayerTest, StartWithNothingFilledMakesFirstBufferAResume) {
    auto p = makePlayer();
    p->start();
    EXPECT_TRUE(events.empty());
    enqueue(*p, makeBatch(33, 1000, counter));
    EXPECT_EQ((std::vector<std::string>{"resumed"}), events);
}

TEST_F(AQRawPlayerTest, AfterStopNothingIsSubmittedOrRaised) {
    auto p = makePlayer();
    enqueue(*p, makeBatch(33, 1000, counter));
    p->stop();
    p->stop();
    EXPECT_EQ(1, out->stops);
    enqueue(*p, makeBatch(100, 1000, counter));
    p->start();
    EXPECT_EQ(1u, out->submittedCount());
    EXPECT_EQ(0, out->starts);
    EXPECT_FALSE(p->isPlaying());
    vt.advance(1s);
    EXPECT_TRUE(events.empty());
}

TEST_F(AQRawPlayerTest, PacketLargerThanABufferIsDroppedWithALogLine) {
    log::MemorySink logs;
    auto p = makePlayer();
    auto small = makeBatch(1, 100, counter);
    Batch mixed = makeBatch(1, 40000, counter);
    mixed.bytes.insert(mixed.bytes.end(), small.bytes.begin(), small.bytes.end());
    mixed.descriptions.push_back({40000, 0, 100});
    // A description that reaches past the bytes is ignored too.
    mixed.descriptions.push_back({40050, 0, 100});
    enqueue(*p, mixed);
    p->start();
    ASSERT_EQ(1u, out->submittedCount());
    EXPECT_EQ(small.bytes, out->submitted[0]);
    EXPECT_TRUE(logs.contains("dropped packet larger than a queue buffer size=40000", "EnginePlayer"));
}

TEST_F(AQRawPlayerTest, CompletionOfUnknownBufferOnlyLowersTheCount) {
    auto p = makePlayer();
    enqueue(*p, makeBatch(3, 1000, counter));
    p->start();
    EXPECT_EQ(1, p->buffersInFlight());
    out->done(99);
    EXPECT_EQ(0, p->buffersInFlight());
    EXPECT_EQ((std::vector<std::string>{"completed"}), events);
    vt.advance(500ms);
    EXPECT_EQ((std::vector<std::string>{"completed", "underrun"}), events);
}

}  // namespace
}  // namespace tavelo
