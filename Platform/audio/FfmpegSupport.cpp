/*
 * Maps the four-character identifiers of StreamFormat to FFmpeg codec ids and back, and turns
 * identifiers and FFmpeg error codes into text for messages. Apart from the once-flag around
 * FFmpeg's process-wide log level, nothing here keeps state.
 */
#include "Platform/audio/FfmpegSupport.h"

#include "Platform/audio/StreamFormat.h"

#include <mutex>

namespace tavelo::audio {

std::string formatIdText(std::uint32_t formatId) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((formatId >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

namespace ff {

std::string errorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return text;
}

void quietLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

AVCodecID codecForFormatId(std::uint32_t formatId) {
    switch (formatId) {
        case formatid::mp3: return AV_CODEC_ID_MP3;
        case formatid::mp2: return AV_CODEC_ID_MP2;
        case formatid::mp1: return AV_CODEC_ID_MP1;
        // Three identifiers share one codec, so the way back loses detail: heAac maps to
        // AV_CODEC_ID_AAC, which formatIdForCodec() returns as aac.
        case formatid::aac:
        case formatid::heAac:
        case formatid::heAacV2: return AV_CODEC_ID_AAC;
        case formatid::flac: return AV_CODEC_ID_FLAC;
        case formatid::opus: return AV_CODEC_ID_OPUS;
        case formatid::vorbis: return AV_CODEC_ID_VORBIS;
        case formatid::alac: return AV_CODEC_ID_ALAC;
        // lpcm ends here too, so PacketDecoder::create() refuses it.
        default: return AV_CODEC_ID_NONE;
    }
}

std::uint32_t formatIdForCodec(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_MP3: return formatid::mp3;
        case AV_CODEC_ID_MP2: return formatid::mp2;
        case AV_CODEC_ID_MP1: return formatid::mp1;
        case AV_CODEC_ID_AAC: return formatid::aac;
        case AV_CODEC_ID_FLAC: return formatid::flac;
        case AV_CODEC_ID_OPUS: return formatid::opus;
        case AV_CODEC_ID_VORBIS: return formatid::vorbis;
        case AV_CODEC_ID_ALAC: return formatid::alac;
        default: return 0;
    }
}

}  // namespace ff
}  // namespace tavelo::audio
