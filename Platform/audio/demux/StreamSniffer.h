#pragma once
// Frame headers of the elementary formats and the choice of a stream's container
// from its first bytes. Used by the stream parser; pure functions.

#include <cstddef>
#include <cstdint>
struct AVInputFormat;

namespace tavelo::audio {

struct MpegAudioHeader {
    int layer = 0;  // 1, 2 or 3
    bool mpeg1 = false;
    int sampleRate = 0;
    int channels = 0;
    int bitRateKbps = 0;
    int frameBytes = 0;
    int samplesPerFrame = 0;
};
// Reads the four header bytes at p; false when they are not a usable MPEG audio header
// (free-format frames are not).
bool parseMpegAudioHeader(const std::uint8_t* p, MpegAudioHeader& out);

struct AdtsHeader {
    int objectType = 0;  // MPEG-4 audio object type (profile + 1)
    int frequencyIndex = 0;
    int sampleRate = 0;
    int channelConfig = 0;
    int headerBytes = 0;  // 7, or 9 with CRC
    int frameBytes = 0;   // header included
    int rawBlocks = 1;
};
// Reads the (at least 7) header bytes at p; false when they are no usable ADTS header.
bool parseAdtsHeader(const std::uint8_t* p, AdtsHeader& out);

// Length of an ID3v2 tag starting at p (header, body and footer), or 0 when p does not
// start one. Needs 10 bytes.
std::size_t id3v2TagLength(const std::uint8_t* p, std::size_t n);

enum class SniffedKind { needMore, unknown, mpegAudio, adts, flac, container };
struct SniffResult {
    SniffedKind kind = SniffedKind::needMore;
    const AVInputFormat* demuxer = nullptr;  // for containers
};
// Decides from the bytes gathered so far (an ID3v2 tag already skipped). `atEnd` says
// no more bytes will come, so a single frame is enough.
SniffResult sniffStream(const std::uint8_t* b, std::size_t n, bool atEnd);

}  // namespace tavelo::audio
