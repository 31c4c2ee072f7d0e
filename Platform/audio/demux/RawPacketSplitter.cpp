/*
 * Turns pushed bytes into whole codec frames. For FLAC, a state machine first consumes the stream
 * header and announces the format from it; after that, and from the start for the other kinds,
 * bytes go in small chunks through av_parser_parse2. Frames it returns are dispatched by kind to a
 * handler that checks them, reports a new format before the packet it applies to, and passes the
 * packet on within the same call. An error is permanent: later feeds return false. finish()
 * belongs after the last feed, because the parser holds back data until it sees what follows.
 */
#include "Platform/audio/demux/RawPacketSplitter.h"

#include "Platform/audio/demux/StreamSniffer.h"

#include <algorithm>
#include <cstring>

namespace tavelo::audio {

namespace {

// Bound on one call into av_parser_parse2, so its internal buffer stays small.
constexpr std::size_t kParseChunk = 4096;
// libavcodec's parsers keep everything after the last frame they recognised; a stream
// that turns to junk would grow that without end. After this many bytes without a
// packet the parser starts afresh and looks for the next frame.
constexpr std::size_t kResyncBytes = 256 * 1024;
// FLAC frame headers carry no frame length, so the parser must gather more data before it can tell
// where a frame ends.
constexpr std::size_t kFlacResyncBytes = 4 * 1024 * 1024;
// Metadata blocks before the first FLAC frame are skipped, but not without end.
constexpr std::size_t kMaxFlacMetadataBlock = 16 * 1024 * 1024;

// One parser serves all three MPEG layers, so the MP3 id stands for each of them; mpegPacket reads
// the real layer from the frame header.
AVCodecID codecOf(RawPacketSplitter::Kind kind) {
    switch (kind) {
        case RawPacketSplitter::Kind::mpegAudio: return AV_CODEC_ID_MP3;
        case RawPacketSplitter::Kind::adts: return AV_CODEC_ID_AAC;
        case RawPacketSplitter::Kind::flac: return AV_CODEC_ID_FLAC;
    }
    return AV_CODEC_ID_NONE;
}

// The output of AAC as the decoder renders it: band replication doubles the rate
// and parametric stereo turns mono into stereo, which only decoding the first frame
// tells.
bool decodedRate(const StreamFormat& format, const std::uint8_t* data, std::size_t size, double& rate,
                 std::uint32_t& channels) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    ff::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return false;
    // The codec context frees extradata with av_free, so it must come from libavutil's allocator,
    // with zeroed padding that bit readers may run into.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(format.magicCookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return false;
    std::memcpy(ctx->extradata, format.magicCookie.data(), format.magicCookie.size());
    ctx->extradata_size = int(format.magicCookie.size());
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
    ff::PacketPtr pkt(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    if (!pkt || !frame || av_new_packet(pkt.get(), int(size)) < 0) return false;
    std::memcpy(pkt->data, data, size);
    if (avcodec_send_packet(ctx.get(), pkt.get()) < 0) return false;
    // A decoder that wants more input before its first frame also ends here as false, and the
    // caller then offers the plain format alone.
    if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return false;
    rate = frame->sample_rate;
    channels = std::uint32_t(frame->ch_layout.nb_channels);
    return rate > 0 && channels > 0;
}

}  // namespace

RawPacketSplitter::RawPacketSplitter(Kind kind, ParserOutput& output)
    : kind_(kind), output_(output), padded_(kParseChunk + AV_INPUT_BUFFER_PADDING_SIZE) {
    const AVCodecID codec = codecOf(kind);
    parser_.reset(av_parser_init(codec));
    context_.reset(avcodec_alloc_context3(nullptr));
    // A constructor has no result to return, so the failure is stored and the first feed() reports
    // it.
    if (!parser_ || !context_) error_ = "no parser for this stream";
    if (kind != Kind::flac) flacStage_ = FlacStage::frames;
}

RawPacketSplitter::~RawPacketSplitter() = default;

bool RawPacketSplitter::feed(const std::uint8_t* bytes, std::size_t count) {
    if (!error_.empty()) return false;
    // Both arguments are references: the header code advances them, and what is left over in the
    // same block goes on to the parser.
    if (flacStage_ != FlacStage::frames && !feedFlacHeader(bytes, count)) return false;
    // A null pointer tells parse() to flush, so an empty feed must not reach it.
    if (count) parse(bytes, count);
    return error_.empty();
}

// Consumes the marker and metadata blocks. All progress sits in members, so a header may be split
// across feeds at any byte. False means error_ is set.
bool RawPacketSplitter::feedFlacHeader(const std::uint8_t*& bytes, std::size_t& count) {
    while (count && flacStage_ != FlacStage::frames) {
        if (flacStage_ == FlacStage::blockBody) {
            const std::size_t n = std::min(count, flacBlockLeft_);
            if (flacBlockIsInfo_) flacInfo_.insert(flacInfo_.end(), bytes, bytes + n);
            bytes += n;
            count -= n;
            flacBlockLeft_ -= n;
            if (flacBlockLeft_ == 0) flacStage_ = flacLastBlock_ ? FlacStage::frames : FlacStage::blockHeader;
            continue;
        }
        flacHeader_.push_back(*bytes++);
        --count;
        if (flacHeader_.size() < 4) continue;
        if (flacStage_ == FlacStage::marker) {
            if (std::memcmp(flacHeader_.data(), "fLaC", 4) != 0) {
                error_ = "FLAC stream marker missing";
                return false;
            }
            flacStage_ = FlacStage::blockHeader;
        } else {
            // One flag bit, seven type bits and a 24-bit length: 84 00 00 28 is the last block,
            // type 4, with 40 bytes of body.
            const std::uint8_t* h = flacHeader_.data();
            flacLastBlock_ = (h[0] & 0x80) != 0;
            // Type 0 is STREAMINFO. Only the first is collected; a later one is skipped like other
            // metadata, so flacInfo_ cannot grow past 34 bytes.
            flacBlockIsInfo_ = (h[0] & 0x7F) == 0 && flacInfo_.empty();
            flacBlockLeft_ = (std::size_t(h[1]) << 16) | (std::size_t(h[2]) << 8) | h[3];
            if ((h[0] & 0x7F) == 127 || flacBlockLeft_ > kMaxFlacMetadataBlock ||
                (flacBlockIsInfo_ && flacBlockLeft_ != 34)) {
                error_ = "broken FLAC metadata";
                return false;
            }
            // An empty block has no body to wait for, so the stage moves on at once, even when
            // this was the last byte of the feed.
            flacStage_ = flacBlockLeft_ ? FlacStage::blockBody
                                        : (flacLastBlock_ ? FlacStage::frames : FlacStage::blockHeader);
        }
        flacHeader_.clear();
    }
    if (flacStage_ == FlacStage::frames && flacInfo_.size() != 34) {
        error_ = "FLAC stream without STREAMINFO";
        return false;
    }
    if (flacStage_ == FlacStage::frames && !formatSent_) {
        const std::uint8_t* s = flacInfo_.data();
        StreamFormat f;
        f.formatId = formatid::flac;
        const unsigned minBlock = (s[0] << 8) | s[1];
        const unsigned maxBlock = (s[2] << 8) | s[3];
        // The rate takes 20 bits: 0A C4 42 gives 40960 + 3136 + 4 = 44100. The rest of the 42
        // holds channels less one (1, so stereo) and the top bit of the sample size less one; with
        // F0 next, that is 15 + 1 = 16 bits.
        f.sampleRate = double((std::uint32_t(s[10]) << 12) | (std::uint32_t(s[11]) << 4) | (s[12] >> 4));
        f.channels = ((s[12] >> 1) & 7) + 1;
        f.bitsPerSample = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
        // Equal limits mean a fixed block size. Otherwise 0 marks it as variable, and flacPacket
        // passes a frame count with each packet.
        f.framesPerPacket = minBlock == maxBlock ? maxBlock : 0;
        f.magicCookie = flacInfo_;
        if (f.sampleRate <= 0) {
            error_ = "FLAC stream without sample rate";
            return false;
        }
        format_ = f;
        formatSent_ = true;
        output_.formatFound(format_, {});
    }
    return true;
}

// Null bytes select flush mode, which calls the parser without input until it returns no more
// frames.
void RawPacketSplitter::parse(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0 || !bytes) {
        const int chunk = bytes ? int(std::min(count, kParseChunk)) : 0;
        // The parser reads (and copies) a padding's worth past the end of its input.
        if (chunk) std::memcpy(padded_.data(), bytes, std::size_t(chunk));
        // A shorter chunk leaves bytes of the previous one behind it, so the padding is cleared
        // each time.
        std::memset(padded_.data() + chunk, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        std::uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser_.get(), context_.get(), &out, &outSize,
                                          bytes ? padded_.data() : nullptr, chunk, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        // The frame may lie in padded_ or in the parser's own buffer, so it must be handed on
        // before either is used again.
        if (outSize > 0) packet(out, std::size_t(outSize));
        bytesSincePacket_ += std::size_t(chunk);
        if (bytesSincePacket_ > (kind_ == Kind::flac ? kFlacResyncBytes : kResyncBytes)) {
            // Hand on the frames the parser still holds, then drop its junk.
            for (int i = 0; i < 64; ++i) {
                std::memset(padded_.data(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
                outSize = 0;
                av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                                 AV_NOPTS_VALUE, 0);
                if (outSize <= 0) break;
                packet(out, std::size_t(outSize));
            }
            // Only a new parser forgets the junk already gathered. The count restarts with it, or
            // the next chunk would trigger another reset.
            parser_.reset(av_parser_init(codecOf(kind_)));
            bytesSincePacket_ = 0;
            if (!parser_) {
                error_ = "no parser for this stream";
                return;
            }
        }
        if (!bytes) {
            if (outSize <= 0) break;  // flushed
            continue;
        }
        if (used <= 0 && outSize <= 0) break;  // cannot happen with a sane parser; avoid spinning
        // The parser may stop at a frame boundary inside the chunk; the unused rest is copied and
        // offered again on the next round.
        bytes += used;
        count -= std::size_t(used);
    }
}

void RawPacketSplitter::finish() {
    // A FLAC stream that ended inside its header has given the parser nothing to flush.
    if (!error_.empty() || flacStage_ != FlacStage::frames) return;
    parse(nullptr, 0);
}

void RawPacketSplitter::packet(const std::uint8_t* data, std::size_t size) {
    switch (kind_) {
        case Kind::mpegAudio: mpegPacket(data, size); break;
        case Kind::adts: adtsPacket(data, size); break;
        case Kind::flac: flacPacket(data, size); break;
    }
}

void RawPacketSplitter::mpegPacket(const std::uint8_t* data, std::size_t size) {
    MpegAudioHeader h;
    // Returning here leaves bytesSincePacket_ running, so a long stretch of rejected data still
    // leads to a resync.
    if (size < 4 || !parseMpegAudioHeader(data, h)) return;  // junk between frames
    StreamFormat f;
    f.formatId = h.layer == 3 ? formatid::mp3 : h.layer == 2 ? formatid::mp2 : formatid::mp1;
    f.sampleRate = h.sampleRate;
    f.channels = std::uint32_t(h.channels);
    f.framesPerPacket = std::uint32_t(h.samplesPerFrame);
    f.bitRate = std::uint32_t(h.bitRateKbps) * 1000;
    // Bit rate is left out of the comparison: a variable-rate stream would otherwise announce a
    // new format at nearly every frame. format_ keeps the rate of the frame that set it.
    if (!formatSent_ || f.formatId != format_.formatId || f.sampleRate != format_.sampleRate ||
        f.channels != format_.channels) {
        format_ = f;
        formatSent_ = true;
        output_.formatFound(format_, {});
    }
    bytesSincePacket_ = 0;
    output_.packetFound(data, size, 0);
}

void RawPacketSplitter::adtsPacket(const std::uint8_t* data, std::size_t size) {
    AdtsHeader h;
    // Nine bytes cover the longer header, with its checksum. A frame of several raw blocks is
    // dropped, as its payload would not be one packet.
    if (size < 9 || !parseAdtsHeader(data, h) || std::size_t(h.frameBytes) != size || h.rawBlocks != 1) return;
    const std::uint8_t* payload = data + h.headerBytes;
    const std::size_t payloadSize = size - std::size_t(h.headerBytes);
    StreamFormat f;
    f.formatId = formatid::aac;
    f.sampleRate = h.sampleRate;
    // Configuration 7 means 7.1, which is eight channels; 1 to 6 equal their channel count.
    f.channels = std::uint32_t(h.channelConfig == 7 ? 8 : h.channelConfig);
    f.framesPerPacket = 1024;
    // AudioSpecificConfig: object type (5 bits), frequency index (4), channel config (4), 3 zero bits.
    const unsigned config = (unsigned(h.objectType) << 11) | (unsigned(h.frequencyIndex) << 7) |
                            (unsigned(h.channelConfig) << 3);
    // AAC LC (2) at 44100 Hz (index 4) in stereo (2) gives 0x1000 + 0x200 + 0x10 = 0x1210, stored
    // as 12 10.
    f.magicCookie = {std::uint8_t(config >> 8), std::uint8_t(config & 0xFF)};
    // The two bytes encode object type, rate and channels, so comparing them covers every setting
    // that can change. It also limits the costly trial decode to format changes.
    if (!formatSent_ || f.magicCookie != format_.magicCookie) {
        format_ = f;
        formatSent_ = true;
        std::vector<StreamFormat> list;
        double rate = 0;
        std::uint32_t channels = 0;
        // A header saying 24000 Hz mono whose frame decodes to 48000 Hz stereo is listed as
        // heAacV2; with the channels unchanged it would be heAac.
        if (decodedRate(f, payload, payloadSize, rate, channels) && rate > f.sampleRate) {
            StreamFormat sbr = f;
            sbr.formatId = channels > f.channels ? formatid::heAacV2 : formatid::heAac;
            sbr.sampleRate = rate;
            sbr.channels = channels;
            sbr.framesPerPacket = 2048;
            list.push_back(sbr);
        }
        // The plain format closes the list, so it is never empty here, and it is also the one
        // passed as the main format.
        list.push_back(f);
        output_.formatFound(format_, list);
    }
    bytesSincePacket_ = 0;
    output_.packetFound(payload, payloadSize, 0);
}

void RawPacketSplitter::flacPacket(const std::uint8_t* data, std::size_t size) {
    // A FLAC frame starts with the 14-bit sync code.
    if (size < 2 || data[0] != 0xFF || (data[1] & 0xFE) != 0xF8) return;
    // The duration belongs to the frame just returned and must be read before the next parser call
    // replaces it.
    const int frames = parser_->duration > 0 ? parser_->duration : 0;
    bytesSincePacket_ = 0;
    output_.packetFound(data, size, format_.framesPerPacket ? 0 : std::uint32_t(frames));
}

}  // namespace tavelo::audio
