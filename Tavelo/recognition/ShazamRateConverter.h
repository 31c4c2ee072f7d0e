#pragma once
// The tap recognizer's rate conversion: audio at 44.1 or 48 kHz passes
// unchanged, other rates are resampled to 48 kHz (libswresample) with their
// channel count kept. One converter serves each input format until the format
// changes. Not thread-safe: the capture thread owns it.

#include "Platform/audio/PcmBuffer.h"

#include <memory>

namespace tavelo {

class ShazamRateConverter {
public:
    ShazamRateConverter();
    ~ShazamRateConverter();
    ShazamRateConverter(const ShazamRateConverter&) = delete;
    ShazamRateConverter& operator=(const ShazamRateConverter&) = delete;

    // The converted buffer, or the input itself when it needs no conversion or the conversion fails.
    const audio::PcmBuffer& convertForShazam(const audio::PcmBuffer& input);
    // Converters made so far (one per input format met).
    int convertersMade() const { return convertersMade_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    audio::PcmBuffer output_;
    int convertersMade_ = 0;
};

// Interleaved float samples to 16-bit, clamped.
void appendInt16(const audio::PcmBuffer& buffer, std::vector<std::int16_t>& out);

}  // namespace tavelo
