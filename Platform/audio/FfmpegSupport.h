#pragma once
// Small RAII helpers around the FFmpeg C structures used by this layer.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <string>

namespace tavelo::audio::ff {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

std::string errorText(int averror);

// Stream input is outside input: FFmpeg's own complaints about broken streams would
// flood stderr, so only its fatal messages are let through. Called by every entry
// point of this layer; idempotent.
void quietLibraryLogs();

// Codec of a format identifier, or AV_CODEC_ID_NONE.
AVCodecID codecForFormatId(std::uint32_t formatId);
// Format identifier of a codec, or 0.
std::uint32_t formatIdForCodec(AVCodecID codec);

}  // namespace tavelo::audio::ff
