#pragma once
// The per-segment work of the HLS loader. Each segment gets a fresh parser: no
// format carries over, so a segment's packets wait until its own format is known.

#include "Tavelo/engine/source/StreamPCMSource.h"

#include "Platform/audio/demux/AudioStreamParser.h"

#include <memory>
#include <string_view>

namespace tavelo {

// Splits one segment into compressed packets for a raw handler. The format is the
// first data format the parser reports; a format list (AAC with band replication)
// replaces it with its highest-rate entry.
class HLSSegmentParser {
public:
    explicit HLSSegmentParser(RawPacketHandler rawHandler);
    HLSSegmentParser(const HLSSegmentParser&) = delete;
    HLSSegmentParser& operator=(const HLSSegmentParser&) = delete;

    void feed(std::string_view bytes);
    // The body is complete: hands on what the parser still holds.
    void finish();

private:
    RawPacketHandler handler_;
    audio::StreamFormat format_;
    bool formatKnown_ = false;
    std::unique_ptr<audio::AudioStreamParser> parser_;
};

// A whole segment body through a fresh HLSSegmentParser.
void parseHLSSegment(std::string_view body, const RawPacketHandler& rawHandler);

// A whole segment body decoded to interleaved float at its own rate and channel
// count, a buffer per parsed batch. A body that holds no audio gives nothing.
void decodeHLSSegment(std::string_view body, const PcmBufferHandler& handler);

}  // namespace tavelo
