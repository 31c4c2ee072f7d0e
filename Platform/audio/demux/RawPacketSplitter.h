#pragma once
// Cuts an elementary stream (MPEG audio frames, ADTS AAC, native FLAC) into packets
// with av_parser_parse2 and reads its format from the frame headers (FLAC: from
// STREAMINFO). ADTS headers are removed from the packets; their settings become the
// AudioSpecificConfig of the format.

#include "Platform/audio/FfmpegSupport.h"
#include "Platform/audio/demux/ParserOutput.h"

#include <vector>

namespace tavelo::audio {

class RawPacketSplitter {
public:
    enum class Kind { mpegAudio, adts, flac };
    RawPacketSplitter(Kind kind, ParserOutput& output);
    ~RawPacketSplitter();
    RawPacketSplitter(const RawPacketSplitter&) = delete;
    RawPacketSplitter& operator=(const RawPacketSplitter&) = delete;

    // False when the splitter cannot run (codec parser missing) or the stream broke a
    // hard limit; `error()` tells why.
    bool feed(const std::uint8_t* bytes, std::size_t count);
    void finish();
    const std::string& error() const { return error_; }

private:
    bool feedFlacHeader(const std::uint8_t*& bytes, std::size_t& count);
    void parse(const std::uint8_t* bytes, std::size_t count);
    void packet(const std::uint8_t* data, std::size_t size);
    void mpegPacket(const std::uint8_t* data, std::size_t size);
    void adtsPacket(const std::uint8_t* data, std::size_t size);
    void flacPacket(const std::uint8_t* data, std::size_t size);

    Kind kind_;
    ParserOutput& output_;
    ff::ParserPtr parser_;
    ff::CodecContextPtr context_;
    std::string error_;
    std::vector<std::uint8_t> padded_;  // input chunk with zeroed padding
    std::size_t bytesSincePacket_ = 0;
    bool formatSent_ = false;
    StreamFormat format_;
    // FLAC stream header: "fLaC" then metadata blocks; STREAMINFO is kept.
    enum class FlacStage { marker, blockHeader, blockBody, frames } flacStage_ = FlacStage::marker;
    std::vector<std::uint8_t> flacHeader_;
    std::size_t flacBlockLeft_ = 0;
    bool flacBlockIsInfo_ = false;
    bool flacLastBlock_ = false;
    std::vector<std::uint8_t> flacInfo_;
};

}  // namespace tavelo::audio
