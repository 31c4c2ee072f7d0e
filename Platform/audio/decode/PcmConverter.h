#pragma once
// Converts batches of compressed packets of one stream to interleaved 32-bit float
// PCM at the stream's sample rate, with the channel count asked for.
//
// Each convert() call decodes the whole batch and returns what the decoder produced
// for it; decoder delay carries over to the next call (drain() delivers the rest).
// Not thread-safe: callers serialise their calls (one converter per consumer).

#include "Platform/audio/PcmBuffer.h"
#include "Platform/audio/StreamFormat.h"

#include <memory>
#include <span>
#include <string>

namespace tavelo::audio {

class PacketDecoder;

class PcmConverter {
public:
    // outputChannels: 1 (mono), 2 (stereo), or 0 for the source's channel count.
    // Absent when the format cannot be decoded; `error` then says why.
    static std::unique_ptr<PcmConverter> create(const StreamFormat& source, std::uint32_t outputChannels,
                                                std::string* error = nullptr);
    ~PcmConverter();

    const StreamFormat& sourceFormat() const { return source_; }
    const PcmFormat& outputFormat() const;

    struct Result {
        PcmBuffer buffer;              // may hold no frames
        std::size_t packetsRefused = 0;  // packets the decoder rejected or that lay outside the bytes
    };
    // Descriptions empty: constant-size packets of the format's bytesPerPacket, or the
    // whole batch as one packet when that is 0.
    Result convert(const std::uint8_t* bytes, std::size_t byteCount, std::span<const PacketDescription> descriptions);

    // Frames still held by the decoder (end of stream); the converter starts afresh.
    PcmBuffer drain();
    void reset();

private:
    PcmConverter() = default;
    StreamFormat source_;
    std::unique_ptr<PacketDecoder> decoder_;
};

}  // namespace tavelo::audio
