#pragma once
// Decodes compressed packets of one stream to interleaved float PCM at a fixed rate
// and channel count (libavcodec, then libswresample). Shared by the output queue and
// the PCM converter. Not thread-safe: one owner thread at a time.

#include "Platform/audio/PcmBuffer.h"
#include "Platform/audio/StreamFormat.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

struct AVFrame;

namespace tavelo::audio {

class PacketDecoder {
public:
    // outputChannels 0 keeps the source's channel count; the output rate is the
    // format's sample rate (a decoder that renders another rate, as AAC with band
    // replication may, is resampled to it). Absent when the codec is unknown or fails
    // to open; `error` then says why.
    static std::unique_ptr<PacketDecoder> create(const StreamFormat& format, std::uint32_t outputChannels,
                                                 std::string* error = nullptr);
    ~PacketDecoder();

    const PcmFormat& outputFormat() const { return output_; }

    // Decodes one packet and appends its frames to `out`; false when the decoder
    // refused it (the packet is skipped, the decoder stays usable).
    bool decode(const std::uint8_t* data, std::size_t size, std::vector<float>& out);

    // Splits a run of bytes into packets (by the descriptions, or by the format's
    // constant packet size, or as one packet) and decodes them; descriptions that
    // reach outside the bytes are skipped. Returns the number of packets refused.
    std::size_t decodeBatch(const std::uint8_t* bytes, std::size_t byteCount,
                            std::span<const PacketDescription> descriptions, std::vector<float>& out);

    // Delivers what the decoder and resampler still hold, then starts afresh.
    void drain(std::vector<float>& out);
    // Forgets everything held (after a discontinuity).
    void reset();

private:
    PacketDecoder() = default;
    bool receiveFrames(std::vector<float>& out);
    bool convertFrame(const AVFrame* frame, std::vector<float>& out);
    void flushResampler(std::vector<float>& out);

    struct State;
    std::unique_ptr<State> state_;
    StreamFormat format_;
    PcmFormat output_;
};

}  // namespace tavelo::audio
