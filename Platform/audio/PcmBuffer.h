#pragma once
// Decoded audio: interleaved 32-bit float samples.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavelo::audio {

struct PcmFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;

    bool operator==(const PcmFormat&) const = default;
};

struct PcmBuffer {
    PcmFormat format;
    std::vector<float> samples;  // frameLength() × channels, interleaved

    std::size_t frameLength() const { return format.channels ? samples.size() / format.channels : 0; }
};

}  // namespace tavelo::audio
