#pragma once
// The description of a compressed audio stream and of its packets, as the
// stream parser reports them and the output queue and PCM converter take them.

#include <cstdint>
#include <string>
#include <vector>

namespace tavelo::audio {

constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Four-character format identifiers (most significant byte first).
namespace formatid {
constexpr std::uint32_t mp3 = fourCC(".mp3");
constexpr std::uint32_t mp2 = fourCC(".mp2");
constexpr std::uint32_t mp1 = fourCC(".mp1");
constexpr std::uint32_t aac = fourCC("aac ");
constexpr std::uint32_t heAac = fourCC("aach");    // AAC with spectral band replication
constexpr std::uint32_t heAacV2 = fourCC("aacp");  // ... and parametric stereo
constexpr std::uint32_t flac = fourCC("flac");
constexpr std::uint32_t opus = fourCC("opus");
constexpr std::uint32_t vorbis = fourCC("vorb");
constexpr std::uint32_t alac = fourCC("alac");
constexpr std::uint32_t lpcm = fourCC("lpcm");
}  // namespace formatid

// The four characters of an identifier, for log lines.
std::string formatIdText(std::uint32_t formatId);

struct StreamFormat {
    std::uint32_t formatId = 0;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t framesPerPacket = 0;  // 0: varies per packet (see PacketDescription)
    std::uint32_t bytesPerPacket = 0;   // 0: variable bit rate
    std::uint32_t bitsPerSample = 0;    // source resolution of lossless formats, else 0
    std::uint32_t bitRate = 0;          // bits per second when the stream tells it, else 0
    // Codec configuration the decoder needs (AudioSpecificConfig for AAC, STREAMINFO for
    // FLAC, the header packets for Vorbis, OpusHead for Opus); empty when none is needed.
    std::vector<std::uint8_t> magicCookie;

    bool operator==(const StreamFormat&) const = default;
};

// Where one packet lies in a run of bytes.
struct PacketDescription {
    std::int64_t startOffset = 0;
    std::uint32_t variableFramesInPacket = 0;  // 0 when the format's framesPerPacket applies
    std::uint32_t dataByteSize = 0;

    bool operator==(const PacketDescription&) const = default;
};

// What a caller knows of the container before any byte arrives (from a MIME type or
// a file name). It is a preference only: the parser recognises MPEG audio, ADTS,
// FLAC, Ogg, MP4 and MPEG-TS from the bytes themselves, and uses the hint only when
// the bytes leave the container open (m4a tries MP4; caf and ogg try Ogg, where
// Opus streams travel on this platform).
enum class FileTypeHint { none, mp3, aacAdts, m4a, flac, caf, ogg };

}  // namespace tavelo::audio
