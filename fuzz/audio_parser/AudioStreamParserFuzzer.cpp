// Arbitrary stream bytes, fed in blocks of a size the input chooses, through the
// stream parser; every batch of packets it hands on is decoded too.
#include "Platform/audio/demux/AudioStreamParser.h"
#include "Platform/audio/decode/PcmConverter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavelo::audio;
    if (size < 2) return 0;
    const std::size_t block = std::size_t(data[0]) * 37 + 1;
    const auto hint = FileTypeHint(data[1] % 7);
    data += 2;
    size -= 2;
    std::unique_ptr<PcmConverter> converter;
    AudioStreamParser::Listener listener;
    listener.onDataFormat = [&](const StreamFormat& format) { converter = PcmConverter::create(format, 1); };
    listener.onPackets = [&](const std::uint8_t* bytes, std::size_t count, std::span<const PacketDescription> descs) {
        if (converter) converter->convert(bytes, count, descs);
    };
    AudioStreamParser parser(hint, listener);
    for (std::size_t at = 0; at < size; at += block) parser.parse(data + at, std::min(block, size - at));
    parser.finish();
    return 0;
}
