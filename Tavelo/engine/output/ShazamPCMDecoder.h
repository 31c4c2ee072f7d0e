#pragma once
// Turns the compressed packets that the custom engine plays into mono 32-bit
// float PCM at the stream's own sample rate, for song recognition. One decoder
// per capture; the engine hands it every batch it has played.
//
// Threads: decode() may be called from any thread; calls are serialised by the
// decoder's lock, which is held while the handler runs.

#include "Platform/audio/PcmBuffer.h"
#include "Platform/audio/decode/PcmConverter.h"
#include "Platform/audio/StreamFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavelo {

class ShazamPCMDecoder {
public:
    using Handler = std::function<void(const audio::PcmBuffer&)>;

    // A batch whose output would pass this many frames is dropped.
    static constexpr std::uint64_t maxOutputFrames = 1073741823;

    ShazamPCMDecoder() = default;
    ShazamPCMDecoder(const ShazamPCMDecoder&) = delete;
    ShazamPCMDecoder& operator=(const ShazamPCMDecoder&) = delete;

    // Calls the handler at most once, on the calling thread, when the batch
    // produced audio. descriptions == nullptr: constant-size packets (or one packet).
    void decode(const audio::StreamFormat& format, const std::uint8_t* bytes, std::uint32_t byteCount,
                std::uint32_t packetCount, const audio::PacketDescription* descriptions, const Handler& handler);

    // Interleaved frames to their mean: 0.5·(L+R) for stereo.
    static void mixToMono(audio::PcmBuffer& buffer);

private:
    std::mutex lock_;
    std::unique_ptr<audio::PcmConverter> converter_;
    std::uint32_t currentFormatID_ = 0;
    double currentSampleRate_ = 0;
    std::vector<audio::PacketDescription> inputDescs_;  // grows to the largest batch, never shrinks
};

}  // namespace tavelo
