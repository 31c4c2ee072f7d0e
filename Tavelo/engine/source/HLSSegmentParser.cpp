/*
 * Runs one segment body through a push parser and hands on either its compressed packets or
 * decoded PCM. Both paths have the same shape: listener callbacks first learn the format, then use
 * it for each batch of packets, and finish() flushes what the parser held back. The raw path keeps
 * its state in the class, so a body can be fed in pieces; the decoding path keeps it in locals and
 * takes the body whole.
 */
#include "Tavelo/engine/source/HLSSegmentParser.h"

#include "Platform/audio/decode/PcmConverter.h"
#include "Tavelo/model/AppLogging.h"

namespace tavelo {

namespace {

const std::uint8_t* bytePointer(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

HLSSegmentParser::HLSSegmentParser(RawPacketHandler rawHandler) : handler_(std::move(rawHandler)) {
    audio::AudioStreamParser::Listener listener;
    listener.onDataFormat = [this](const audio::StreamFormat& format) {
        // A later data format must not overwrite the first one, nor the choice made from a format
        // list.
        if (formatKnown_) return;
        format_ = format;
        formatKnown_ = true;
    };
    listener.onFormatList = [this](std::span<const audio::StreamFormat> list) {
        if (list.empty()) return;
        const audio::StreamFormat* best = &list.front();
        for (const auto& item : list) {
            if (item.sampleRate > best->sampleRate) best = &item;
        }
        // Replaces the format even when one is already known, so packets after this carry the
        // highest-rate entry.
        format_ = *best;
        formatKnown_ = true;
    };
    listener.onPackets = [this](const std::uint8_t* bytes, std::size_t byteCount,
                                std::span<const audio::PacketDescription> descriptions) {
        if (!formatKnown_ || byteCount == 0 || !handler_) return;
        auto packetCount = static_cast<std::uint32_t>(descriptions.size());
        if (descriptions.empty()) {
            // Constant-size packets come without descriptions, so the count is derived: 400 bytes
            // at 4 bytes per packet make 100 packets. With a packet size of 0 the division is
            // impossible and the batch counts as one packet.
            packetCount = format_.bytesPerPacket ? static_cast<std::uint32_t>(byteCount / format_.bytesPerPacket) : 1;
        }
        handler_(format_, bytes, static_cast<std::uint32_t>(byteCount), packetCount,
                 descriptions.empty() ? nullptr : descriptions.data());
    };
    // The callbacks hold `this`, so the object must stay where it is, which is why copying is
    // deleted.
    parser_ = std::make_unique<audio::AudioStreamParser>(audio::FileTypeHint::none, std::move(listener));
}

void HLSSegmentParser::feed(std::string_view bytes) { parser_->parse(bytePointer(bytes), bytes.size()); }

void HLSSegmentParser::finish() { parser_->finish(); }

void parseHLSSegment(std::string_view body, const RawPacketHandler& rawHandler) {
    HLSSegmentParser parser(rawHandler);
    parser.feed(body);
    parser.finish();
}

void decodeHLSSegment(std::string_view body, const PcmBufferHandler& handler) {
    std::unique_ptr<audio::PcmConverter> converter;
    bool refused = false;
    auto deliver = [&](const audio::PcmBuffer& buffer) {
        if (buffer.frameLength() > 0 && handler) handler(buffer);
    };
    audio::AudioStreamParser::Listener listener;
    // The converter decodes the base format itself, band replication included.
    listener.onDataFormat = [&](const audio::StreamFormat& format) {
        // Once a converter can't be made, later formats aren't tried, so a segment logs the
        // failure at most once and its packets are skipped.
        if (converter || refused) return;
        std::string why;
        converter = audio::PcmConverter::create(format, 0, &why);
        if (!converter) {
            refused = true;
            static const log::Logger& logger = *new log::Logger(makeLogger("HLSLoader"));  // never destroyed: threads log at exit
            logger.error("Segment decode failed: " + why);
        }
    };
    listener.onPackets = [&](const std::uint8_t* bytes, std::size_t byteCount,
                             std::span<const audio::PacketDescription> descriptions) {
        if (!converter) return;
        deliver(converter->convert(bytes, byteCount, descriptions).buffer);
    };
    // Declared after the locals its callbacks refer to, so it is destroyed before them.
    audio::AudioStreamParser parser(audio::FileTypeHint::none, std::move(listener));
    parser.parse(bytePointer(body), body.size());
    parser.finish();
    // Drained only after finish(), which may still deliver packets to the converter.
    if (converter) deliver(converter->drain());
}

}  // namespace tavelo
