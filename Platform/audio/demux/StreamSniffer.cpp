/*
 * Identifies a stream from its first bytes and decodes the MPEG audio and ADTS frame headers this
 * needs. sniffStream goes from strong evidence to weak: fixed signatures, then two matching
 * headers one frame apart, then libavformat's probe, and at the end of input a lone header. While
 * too little has arrived to decide, it returns a default result. Nothing is kept between calls, so
 * each one needs the data from the beginning. The header parsers take no length: callers must
 * provide four readable bytes for MPEG audio and seven for ADTS.
 */
#include "Platform/audio/demux/StreamSniffer.h"

#include "Platform/audio/FfmpegSupport.h"

#include <cstring>
#include <vector>

namespace tavelo::audio {

namespace {

// In kbit/s, by layer less one and the header's index. Index 15 has no column, so it must be
// rejected before the lookup.
constexpr int kBitRatesV1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer 1
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer 2
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer 3
};
// Used for MPEG-2 and 2.5 alike.
constexpr int kBitRatesV2[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

// Bytes to look at before deciding without a frame pair.
constexpr std::size_t kSniffWindow = 16 * 1024;
// Bytes the libavformat probe wants before it trusts a weak answer.
constexpr std::size_t kProbeBytes = 32 * 1024;

// Bit rate, padding and channel mode are not compared, since they may change from frame to frame
// within one stream.
bool sameStream(const MpegAudioHeader& a, const MpegAudioHeader& b) {
    return a.layer == b.layer && a.mpeg1 == b.mpeg1 && a.sampleRate == b.sampleRate;
}

}  // namespace

// Writes out only on success.
bool parseMpegAudioHeader(const std::uint8_t* p, MpegAudioHeader& out) {
    const std::uint32_t h = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    const int version = (h >> 19) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layerBits = (h >> 17) & 3;
    const int bitRateIndex = (h >> 12) & 15;
    const int rateIndex = (h >> 10) & 3;
    // Besides reserved values this rejects bit rate index 0, free format, whose frame length
    // cannot be computed from the header.
    if (version == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) return false;
    MpegAudioHeader r;
    r.layer = 4 - layerBits;
    r.mpeg1 = version == 3;
    static constexpr int rates[3] = {44100, 48000, 32000};
    // MPEG-2 halves the rate and 2.5 quarters it: 44100 becomes 22050 or 11025.
    r.sampleRate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    r.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    r.bitRateKbps = r.mpeg1 ? kBitRatesV1[r.layer - 1][bitRateIndex] : kBitRatesV2[r.layer - 1][bitRateIndex];
    const int padding = (h >> 9) & 1;
    const int bps = r.bitRateKbps * 1000;
    if (r.layer == 1) {
        // Layer 1 counts in slots of four bytes, so rounding and padding come before the
        // multiplication: 384 kbit/s at 44100 Hz gives 104 slots, 416 bytes.
        r.frameBytes = (12 * bps / r.sampleRate + padding) * 4;
        r.samplesPerFrame = 384;
    } else if (r.layer == 2 || r.mpeg1) {
        // FF FB 90 00 is layer 3 at 128 kbit/s and 44100 Hz: 18432000 / 44100 rounds down to 417
        // bytes, or 418 with padding.
        r.frameBytes = 144 * bps / r.sampleRate + padding;
        r.samplesPerFrame = 1152;
    } else {
        r.frameBytes = 72 * bps / r.sampleRate + padding;
        r.samplesPerFrame = 576;
    }
    if (r.layer == 2 && r.samplesPerFrame != 1152) r.samplesPerFrame = 1152;
    if (r.frameBytes < 4) return false;
    out = r;
    return true;
}

bool parseAdtsHeader(const std::uint8_t* p, AdtsHeader& out) {
    // The mask leaves the MPEG version and checksum bits free but wants both layer bits zero, a
    // value parseMpegAudioHeader rejects; no header can pass as both.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
    AdtsHeader r;
    r.headerBytes = (p[1] & 1) ? 7 : 9;
    r.objectType = ((p[2] >> 6) & 3) + 1;
    r.frequencyIndex = (p[2] >> 2) & 15;
    r.channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
    // A 13-bit length that includes the header: low bits 00, then 2E and 7F, give 368 + 3 = 371.
    r.frameBytes = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    r.rawBlocks = (p[6] & 3) + 1;
    // Channel configuration 0 puts the layout inside the payload, so the header alone cannot give
    // a channel count.
    if (r.frequencyIndex >= 13 || r.channelConfig == 0 || r.frameBytes <= r.headerBytes) return false;
    r.sampleRate = kAdtsRates[r.frequencyIndex];
    out = r;
    return true;
}

// Gives the whole tag length, which may exceed n, or 0 when no complete tag header is there.
std::size_t id3v2TagLength(const std::uint8_t* p, std::size_t n) {
    if (n < 10 || p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
    // Each size byte carries seven bits: 00 00 02 01 is 257, so the tag takes 267 bytes, or 277
    // with a footer.
    const std::size_t body = (std::size_t(p[6]) << 21) | (std::size_t(p[7]) << 14) | (std::size_t(p[8]) << 7) | p[9];
    return 10 + body + ((p[5] & 0x10) ? 10 : 0);
}

SniffResult sniffStream(const std::uint8_t* b, std::size_t n, bool atEnd) {
    // The format pointer is null when the libavformat build lacks that demuxer.
    auto container = [](const char* name) { return SniffResult{SniffedKind::container, av_find_input_format(name)}; };
    if (n < 4 && !atEnd) return {};
    if (n >= 4 && std::memcmp(b, "fLaC", 4) == 0) return {SniffedKind::flac, nullptr};
    if (n >= 4 && std::memcmp(b, "OggS", 4) == 0) return container("ogg");
    if (n >= 8 && std::memcmp(b + 4, "ftyp", 4) == 0) return container("mov");
    // Transport packets are 188 bytes long; three sync bytes in step are needed because a single
    // 0x47 is common in other data.
    if (n >= 377 && b[0] == 0x47 && b[188] == 0x47 && b[376] == 0x47) return container("mpegts");

    // Elementary streams: two frame headers one frame apart (the stream may start
    // anywhere inside a frame).
    const std::size_t limit = n < kSniffWindow ? n : kSniffWindow;
    bool singleAdts = false, singleMpeg = false;
    for (std::size_t i = 0; i + 7 <= limit; ++i) {
        if (b[i] != 0xFF) continue;
        AdtsHeader adts;
        if (parseAdtsHeader(b + i, adts)) {
            const std::size_t next = i + std::size_t(adts.frameBytes);
            AdtsHeader second;
            if (next + 7 <= n && parseAdtsHeader(b + next, second) && second.frequencyIndex == adts.frequencyIndex)
                return {SniffedKind::adts, nullptr};
            // The next header lies beyond the data, so this one is neither confirmed nor refuted.
            // It counts only at the end of input, after the probe has found nothing.
            if (next + 7 > n) singleAdts = true;
            continue;
        }
        MpegAudioHeader mpeg;
        if (parseMpegAudioHeader(b + i, mpeg)) {
            const std::size_t next = i + std::size_t(mpeg.frameBytes);
            MpegAudioHeader second;
            if (next + 4 <= n && parseMpegAudioHeader(b + next, second) && sameStream(mpeg, second))
                return {SniffedKind::mpegAudio, nullptr};
            if (next + 4 > n) singleMpeg = true;
        }
    }
    if (n < kProbeBytes && !atEnd) return {};

    // Anything else libavformat knows (with enough bytes to trust the answer).
    std::vector<std::uint8_t> padded(b, b + (n < kProbeBytes ? n : kProbeBytes));
    // The probe may read past buf_size, so zeroed padding follows the data and is left out of the
    // size.
    padded.resize(padded.size() + AVPROBE_PADDING_SIZE, 0);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = int(padded.size() - AVPROBE_PADDING_SIZE);
    int score = 0;
    if (const AVInputFormat* fmt = av_probe_input_format3(&probe, 1, &score); fmt && score >= AVPROBE_SCORE_EXTENSION)
        return SniffResult{SniffedKind::container, fmt};
    // A clip of just one frame can never show a pair, so a lone header is accepted here.
    if (atEnd && singleAdts) return {SniffedKind::adts, nullptr};
    if (atEnd && singleMpeg) return {SniffedKind::mpegAudio, nullptr};
    return {SniffedKind::unknown, nullptr};
}

}  // namespace tavelo::audio
