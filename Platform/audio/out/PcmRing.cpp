/*
 * Passes interleaved frames through a fixed buffer using two running totals, written_ and read_,
 * whose difference is the number of unread frames. A slot is a total modulo the capacity, so full
 * and empty need no flag of their own. One mutex guards totals and samples; transfers never wait
 * for room or data but move what fits.
 */
#include "Platform/audio/out/PcmRing.h"

#include <algorithm>
#include <cstring>

namespace tavelo::audio {

// Zero arguments become 1, so the modulo below never divides by zero.
PcmRing::PcmRing(std::size_t capacityFrames, unsigned channels)
    : channels_(channels ? channels : 1), capacity_(capacityFrames ? capacityFrames : 1),
      samples_(capacity_ * channels_) {}

std::size_t PcmRing::write(const float* samples, std::size_t frames) {
    std::lock_guard lock(mutex_);
    const std::size_t room = capacity_ - std::size_t(written_ - read_);
    const std::size_t n = std::min(room, frames);
    // At most two passes: with capacity 8, written_ at 6 and n of 4, two frames go to slot 6 and
    // two to slot 0.
    for (std::size_t done = 0; done < n;) {
        const std::size_t at = std::size_t((written_ + std::int64_t(done)) % std::int64_t(capacity_));
        const std::size_t run = std::min(n - done, capacity_ - at);
        std::memcpy(&samples_[at * channels_], samples + done * channels_, run * channels_ * sizeof(float));
        done += run;
    }
    written_ += std::int64_t(n);
    return n;
}

std::size_t PcmRing::read(float* dst, std::size_t frames) {
    const float gain = volume_.load(std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(frames, std::size_t(written_ - read_));
    for (std::size_t done = 0; done < n;) {
        const std::size_t at = std::size_t((read_ + std::int64_t(done)) % std::int64_t(capacity_));
        const std::size_t run = std::min(n - done, capacity_ - at);
        const float* from = &samples_[at * channels_];
        float* to = dst + done * channels_;
        if (gain == 1.0f) {
            std::memcpy(to, from, run * channels_ * sizeof(float));
        } else {
            for (std::size_t i = 0; i < run * channels_; ++i) to[i] = from[i] * gain;
        }
        done += run;
    }
    read_ += std::int64_t(n);
    return n;
}

void PcmRing::clear() {
    std::lock_guard lock(mutex_);
    // Moving written_ rather than read_ keeps the read position from jumping over frames nobody
    // read.
    written_ = read_;
}

std::int64_t PcmRing::writePosition() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::int64_t PcmRing::readPosition() const {
    std::lock_guard lock(mutex_);
    return read_;
}

std::size_t PcmRing::freeFrames() const {
    std::lock_guard lock(mutex_);
    return capacity_ - std::size_t(written_ - read_);
}

}  // namespace tavelo::audio
