/*
 * Wraps one PacketDecoder and returns its output as buffers that carry their own format. create()
 * hands out a converter only once the decoder exists, so the other methods use decoder_ without
 * checking it. Delayed samples stay in the decoder between convert() calls until drain() returns
 * them or reset() discards them.
 */
#include "Platform/audio/decode/PcmConverter.h"

#include "Platform/audio/decode/PacketDecoder.h"

namespace tavelo::audio {

PcmConverter::~PcmConverter() = default;

std::unique_ptr<PcmConverter> PcmConverter::create(const StreamFormat& source, std::uint32_t outputChannels,
                                                   std::string* error) {
    auto decoder = PacketDecoder::create(source, outputChannels, error);
    if (!decoder) return nullptr;
    std::unique_ptr<PcmConverter> self(new PcmConverter);
    self->source_ = source;
    self->decoder_ = std::move(decoder);
    return self;
}

const PcmFormat& PcmConverter::outputFormat() const { return decoder_->outputFormat(); }

PcmConverter::Result PcmConverter::convert(const std::uint8_t* bytes, std::size_t byteCount,
                                           std::span<const PacketDescription> descriptions) {
    Result result;
    // Set before decoding, so a result without samples still tells its rate and channel count.
    result.buffer.format = decoder_->outputFormat();
    result.packetsRefused = decoder_->decodeBatch(bytes, byteCount, descriptions, result.buffer.samples);
    return result;
}

PcmBuffer PcmConverter::drain() {
    PcmBuffer buffer;
    buffer.format = decoder_->outputFormat();
    decoder_->drain(buffer.samples);
    return buffer;
}

void PcmConverter::reset() { decoder_->reset(); }

}  // namespace tavelo::audio
