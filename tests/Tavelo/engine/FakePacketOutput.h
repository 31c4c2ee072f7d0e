#pragma once
// A packet output that holds submitted buffers until the test completes them, and
// checks on completion that nobody wrote into a buffer while the output held it.

#include "Tavelo/engine/output/PacketOutputQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace tavelo::test {

struct FakeOutputState {
    struct Held {
        int id;
        const std::uint8_t* bytes;
        std::vector<std::uint8_t> copy;
        std::vector<audio::PacketDescription> descriptions;
    };
    std::mutex mutex;
    std::deque<Held> held;                 // in submission order
    std::vector<std::vector<std::uint8_t>> submitted;  // every buffer's bytes, in order
    std::vector<std::vector<audio::PacketDescription>> submittedDescriptions;
    int starts = 0;
    int stops = 0;
    float volume = -1;
    bool refuse = false;
    PacketOutputQueue::BufferDone done;

    std::size_t heldCount() {
        std::lock_guard lock(mutex);
        return held.size();
    }
    std::size_t submittedCount() {
        std::lock_guard lock(mutex);
        return submitted.size();
    }
    // Plays the oldest held buffer.
    void completeOldest() {
        Held h;
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(held.empty());
            h = std::move(held.front());
            held.pop_front();
        }
        EXPECT_EQ(0, std::memcmp(h.bytes, h.copy.data(), h.copy.size())) << "buffer " << h.id << " changed while held";
        done(h.id);
    }
    void completeAll() {
        while (heldCount() > 0) completeOldest();
    }
};

class FakePacketOutput : public PacketOutputQueue {
public:
    FakePacketOutput(std::shared_ptr<FakeOutputState> state) : state_(std::move(state)) {}
    bool enqueue(int bufferId, const std::uint8_t* bytes, std::size_t size,
                 const std::vector<audio::PacketDescription>& descriptions) override {
        std::lock_guard lock(state_->mutex);
        if (state_->refuse) return false;
        state_->held.push_back({bufferId, bytes, {bytes, bytes + size}, descriptions});
        state_->submitted.emplace_back(bytes, bytes + size);
        state_->submittedDescriptions.push_back(descriptions);
        return true;
    }
    void start() override {
        std::lock_guard lock(state_->mutex);
        ++state_->starts;
    }
    // Like a real output queue, buffers still held at stop come back afterwards
    // (the test completes them), so late completions reach the player.
    void stop() override {
        std::lock_guard lock(state_->mutex);
        ++state_->stops;
    }
    void setVolume(float volume) override {
        std::lock_guard lock(state_->mutex);
        state_->volume = volume;
    }

private:
    std::shared_ptr<FakeOutputState> state_;
};

inline PacketOutputFactory fakeOutputFactory(std::shared_ptr<FakeOutputState> state) {
    return [state](const audio::StreamFormat&, PacketOutputQueue::BufferDone done) {
        state->done = std::move(done);
        return std::make_unique<FakePacketOutput>(state);
    };
}

// Every output made, one state each, in creation order.
struct FakeOutputs {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeOutputState>> made;
    std::vector<audio::StreamFormat> formats;
    bool failCreation = false;

    PacketOutputFactory factory() {
        return [this](const audio::StreamFormat& format,
                      PacketOutputQueue::BufferDone done) -> std::unique_ptr<PacketOutputQueue> {
            std::lock_guard lock(mutex);
            if (failCreation) return nullptr;
            auto state = std::make_shared<FakeOutputState>();
            state->done = std::move(done);
            made.push_back(state);
            formats.push_back(format);
            return std::make_unique<FakePacketOutput>(state);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return made.size();
    }
    FakeOutputState& last() {
        std::lock_guard lock(mutex);
        return *made.back();
    }
};

}  // namespace tavelo::test
