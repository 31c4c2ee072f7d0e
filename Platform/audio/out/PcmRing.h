#pragma once
// Bounded FIFO of interleaved float frames between the queue's decoder (writer) and
// a sink (reader), with the output volume applied as frames leave. Thread-safe for
// one writer and one reader; positions count frames since creation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavelo::audio {

class PcmRing {
public:
    PcmRing(std::size_t capacityFrames, unsigned channels);

    // Copies up to `frames` frames in; returns how many fitted.
    std::size_t write(const float* samples, std::size_t frames);
    // Copies up to `frames` frames out, scaled by the volume; returns how many.
    std::size_t read(float* dst, std::size_t frames);
    // Drops every unread frame; the write position moves back to the read position.
    void clear();

    void setVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
    float volume() const { return volume_.load(std::memory_order_relaxed); }

    std::int64_t writePosition() const;
    std::int64_t readPosition() const;
    std::size_t freeFrames() const;
    std::size_t capacity() const { return capacity_; }
    unsigned channels() const { return channels_; }

private:
    const unsigned channels_;
    const std::size_t capacity_;
    std::vector<float> samples_;
    mutable std::mutex mutex_;
    std::int64_t written_ = 0;
    std::int64_t read_ = 0;
    std::atomic<float> volume_{1.0f};
};

}  // namespace tavelo::audio
