#include "Platform/recognition/AudioFileReader.h"

#include "Platform/audio/FfmpegSupport.h"

namespace tavelo::recognition {

namespace ff = audio::ff;

namespace {

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

std::optional<DecodedAudio> fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return std::nullopt;
}

}  // namespace

std::optional<DecodedAudio> decodeAudioFile(const std::string& path, std::string* error) {
    ff::quietLibraryLogs();
    AVFormatContext* raw = nullptr;
    if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0) {
        return fail(error, "cannot open: " + ff::errorText(rc));
    }
    InputPtr input(raw);
    if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0) {
        return fail(error, "cannot read: " + ff::errorText(rc));
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return fail(error, "no audio stream");
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return fail(error, "no decoder for the audio");
    ff::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return fail(error, "the decoder did not open");
    }

    DecodedAudio out;
    ff::SwrPtr swr;
    AVChannelLayout layout{};
    ff::PacketPtr packet(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    bool failed = false;
    std::string why;

    auto convert = [&](AVFrame* f) {
        if (!swr) {
            out.sampleRate = f->sample_rate;
            out.channels = f->ch_layout.nb_channels;
            if (out.sampleRate <= 0 || out.channels <= 0 || out.channels > 8) {
                failed = true;
                why = "unsupported audio format";
                return;
            }
            av_channel_layout_copy(&layout, &f->ch_layout);
            SwrContext* s = nullptr;
            if (swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
                swr_init(s) < 0) {
                swr_free(&s);
                failed = true;
                why = "cannot convert the audio";
                return;
            }
            swr.reset(s);
        }
        if (f->sample_rate != out.sampleRate || f->ch_layout.nb_channels != out.channels) {
            failed = true;
            why = "the audio format changes inside the file";
            return;
        }
        const int capacity = swr_get_out_samples(swr.get(), f->nb_samples);
        if (capacity <= 0) return;
        const std::size_t at = out.samples.size();
        out.samples.resize(at + std::size_t(capacity) * std::size_t(out.channels));
        auto* dst = reinterpret_cast<std::uint8_t*>(out.samples.data() + at);
        const int got = swr_convert(swr.get(), &dst, capacity, const_cast<const std::uint8_t**>(f->extended_data),
                                    f->nb_samples);
        out.samples.resize(at + std::size_t(std::max(got, 0)) * std::size_t(out.channels));
        if (out.seconds() > maxDecodedSeconds) {
            failed = true;
            why = "longer than an hour";
        }
    };
    auto receive = [&] {
        while (!failed && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            convert(frame.get());
            av_frame_unref(frame.get());
        }
    };

    while (!failed && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // A packet the decoder refuses is skipped, as players do.
            if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) receive();
        }
        av_packet_unref(packet.get());
    }
    if (!failed) {
        avcodec_send_packet(decoder.get(), nullptr);
        receive();
    }
    av_channel_layout_uninit(&layout);
    if (failed) return fail(error, why);
    if (out.samples.empty()) return fail(error, "no audio decoded");
    return out;
}

}  // namespace tavelo::recognition
