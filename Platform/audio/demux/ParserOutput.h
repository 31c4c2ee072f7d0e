#pragma once
// What the stream parser's two back ends (elementary streams, containers) report to
// the parser, one packet at a time, on the thread that feeds them.

#include "Platform/audio/StreamFormat.h"

#include <span>

namespace tavelo::audio {

class ParserOutput {
public:
    virtual ~ParserOutput() = default;
    // A (new) stream format; formatList holds the alternatives the stream offers
    // (e.g. AAC with and without band replication), empty when it offers none.
    virtual void formatFound(const StreamFormat& format, std::span<const StreamFormat> formatList) = 0;
    // One whole packet; bytes are valid during the call only.
    virtual void packetFound(const std::uint8_t* bytes, std::size_t size, std::uint32_t variableFrames) = 0;
};

}  // namespace tavelo::audio
