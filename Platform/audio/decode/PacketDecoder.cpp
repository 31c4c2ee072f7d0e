/*
 * Turns compressed packets into interleaved float samples by passing them through a libavcodec
 * decoder and then a libswresample converter. decodeBatch() cuts a run of bytes into packets for
 * decode(), which sends each to the codec; receiveFrames() then collects the finished frames and
 * convertFrame() appends them to the caller's vector. The resampler is built when the first frame
 * arrives, because only the frame tells the real rate, sample format and layout, and it is rebuilt
 * when these change. Codec and resampler both hold samples between calls, until drain() delivers
 * them or reset() drops them.
 */
#include "Platform/audio/decode/PacketDecoder.h"

#include "Platform/audio/FfmpegSupport.h"

#include <algorithm>
#include <cstring>

namespace tavelo::audio {

namespace {
// A packet larger than this is not audio we can play; refusing it bounds the copy.
constexpr std::size_t kMaxPacketBytes = 4 * 1024 * 1024;
}  // namespace

// Keeps the FFmpeg objects out of the header. The channel layouts are plain C structs that can own
// heap memory, so the destructor must release them by hand, while the smart pointers free the
// rest.
struct PacketDecoder::State {
    ff::CodecContextPtr codec;
    ff::PacketPtr packet;
    ff::FramePtr frame;
    ff::SwrPtr swr;
    // What the resampler was set up for.
    int swrRate = 0;
    int swrFormat = -1;
    AVChannelLayout swrLayout{};
    AVChannelLayout outLayout{};
    ~State() {
        av_channel_layout_uninit(&swrLayout);
        av_channel_layout_uninit(&outLayout);
    }
};

PacketDecoder::~PacketDecoder() = default;

std::unique_ptr<PacketDecoder> PacketDecoder::create(const StreamFormat& format, std::uint32_t outputChannels,
                                                     std::string* error) {
    auto fail = [&](std::string why) -> std::unique_ptr<PacketDecoder> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    ff::quietLibraryLogs();
    const AVCodecID codecId = ff::codecForFormatId(format.formatId);
    if (codecId == AV_CODEC_ID_NONE) return fail("no decoder for format " + formatIdText(format.formatId));
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(format.sampleRate >= 1000 && format.sampleRate <= 768000))
        return fail("unusable sample rate " + std::to_string(format.sampleRate));
    if (format.channels < 1 || format.channels > 8) return fail("unusable channel count " + std::to_string(format.channels));
    if (outputChannels > 8) return fail("unusable output channel count");
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!codec) return fail("decoder missing for " + formatIdText(format.formatId));

    std::unique_ptr<PacketDecoder> self(new PacketDecoder);
    self->state_ = std::make_unique<State>();
    State& s = *self->state_;
    s.codec.reset(avcodec_alloc_context3(codec));
    s.packet.reset(av_packet_alloc());
    s.frame.reset(av_frame_alloc());
    if (!s.codec || !s.packet || !s.frame) return fail("out of memory");
    AVCodecContext* c = s.codec.get();
    c->sample_rate = int(format.sampleRate);
    av_channel_layout_default(&c->ch_layout, int(format.channels));
    if (format.bitsPerSample) c->bits_per_coded_sample = int(format.bitsPerSample);
    // The copy needs zeroed padding because libavcodec may read past the end of the configuration.
    // It comes from av_mallocz since the codec context takes ownership and frees it, including
    // when a later step here fails.
    if (!format.magicCookie.empty()) {
        if (format.magicCookie.size() > (1u << 20)) return fail("codec configuration too large");
        c->extradata = static_cast<uint8_t*>(av_mallocz(format.magicCookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return fail("out of memory");
        std::memcpy(c->extradata, format.magicCookie.data(), format.magicCookie.size());
        c->extradata_size = int(format.magicCookie.size());
    }
    // This is only a request: a decoder may still deliver planar or integer samples, and
    // convertFrame() handles whatever format the frame states.
    c->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) return fail("decoder open failed: " + ff::errorText(rc));

    self->format_ = format;
    self->output_.sampleRate = format.sampleRate;
    // The output format is fixed from here on. Later changes in the decoded frames alter the
    // resampler's input side, not what callers receive.
    self->output_.channels = outputChannels ? outputChannels : format.channels;
    av_channel_layout_default(&s.outLayout, int(self->output_.channels));
    return self;
}

bool PacketDecoder::decode(const std::uint8_t* data, std::size_t size, std::vector<float>& out) {
    State& s = *state_;
    // The upper bound also keeps the conversion of size to int below from overflowing.
    if (!data || size == 0 || size > kMaxPacketBytes) return false;
    // libavcodec may read a little past the end, so the packet gets padded storage.
    if (av_new_packet(s.packet.get(), int(size)) < 0) return false;
    std::memcpy(s.packet->data, data, size);
    int rc = avcodec_send_packet(s.codec.get(), s.packet.get());
    // EAGAIN means the codec's output is full and the packet was not taken. Collecting the waiting
    // frames makes room, after which the same packet has to be sent again or it would be lost.
    if (rc == AVERROR(EAGAIN)) {
        receiveFrames(out);
        rc = avcodec_send_packet(s.codec.get(), s.packet.get());
    }
    av_packet_unref(s.packet.get());
    if (rc == AVERROR_EOF) {
        // A drained decoder must be reopened before it takes packets again.
        avcodec_flush_buffers(s.codec.get());
        return false;
    }
    // Frames are collected even when the packet was refused, since earlier packets may have left
    // some ready.
    const bool framesOk = receiveFrames(out);
    return rc >= 0 && framesOk;
}

std::size_t PacketDecoder::decodeBatch(const std::uint8_t* bytes, std::size_t byteCount,
                                       std::span<const PacketDescription> descriptions, std::vector<float>& out) {
    std::size_t refused = 0;
    if (!bytes || byteCount == 0) return 0;
    if (!descriptions.empty()) {
        for (const PacketDescription& d : descriptions) {
            // The offset is checked before the subtraction, which would otherwise wrap around.
            // With 100 bytes, an offset of 90 and a size of 20, only 10 bytes remain, so the
            // packet is counted as refused and the loop goes on with the next.
            if (d.startOffset < 0 || d.dataByteSize == 0 || std::uint64_t(d.startOffset) > byteCount ||
                d.dataByteSize > byteCount - std::uint64_t(d.startOffset)) {
                ++refused;
                continue;
            }
            if (!decode(bytes + d.startOffset, d.dataByteSize, out)) ++refused;
        }
    } else if (format_.bytesPerPacket > 0) {
        // A tail shorter than one packet is ignored and not counted: 1000 bytes at 417 per packet
        // give packets at 0 and 417, and the last 166 bytes are dropped.
        for (std::size_t at = 0; at + format_.bytesPerPacket <= byteCount; at += format_.bytesPerPacket)
            if (!decode(bytes + at, format_.bytesPerPacket, out)) ++refused;
    } else if (!decode(bytes, byteCount, out)) {
        ++refused;
    }
    return refused;
}

// Empties the codec of finished frames. One packet may yield none or several, so the loop runs
// until the codec asks for more input or reports its end. A frame that fails to convert makes the
// result false but does not stop the loop, so later frames still come out.
bool PacketDecoder::receiveFrames(std::vector<float>& out) {
    State& s = *state_;
    bool ok = true;
    for (;;) {
        const int rc = avcodec_receive_frame(s.codec.get(), s.frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) {
            ok = false;
            break;
        }
        if (!convertFrame(s.frame.get(), out)) ok = false;
        av_frame_unref(s.frame.get());
    }
    return ok;
}

bool PacketDecoder::convertFrame(const AVFrame* frame, std::vector<float>& out) {
    State& s = *state_;
    // A frame without samples or a usable format adds nothing and does not count as a failure.
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return true;
    const bool changed = !s.swr || s.swrRate != frame->sample_rate || s.swrFormat != frame->format ||
                         av_channel_layout_compare(&s.swrLayout, &frame->ch_layout) != 0;
    if (changed) {
        // The old resampler's tail has to go out before it is replaced, or those samples would be
        // lost at the change of format.
        if (s.swr) flushResampler(out);
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &s.outLayout, AV_SAMPLE_FMT_FLT, int(output_.sampleRate),
                                const_cast<AVChannelLayout*>(&frame->ch_layout),
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0)
            return false;
        // Ownership passes to s.swr before swr_init(), so a failed init frees the context. The
        // empty pointer then makes the next frame try a new setup.
        s.swr.reset(raw);
        if (swr_init(raw) < 0) {
            s.swr.reset();
            return false;
        }
        s.swrRate = frame->sample_rate;
        s.swrFormat = frame->format;
        av_channel_layout_uninit(&s.swrLayout);
        av_channel_layout_copy(&s.swrLayout, &frame->ch_layout);
    }
    // The capacity is an upper bound that includes samples held from earlier frames. The vector
    // grows by that much and is then cut to what was produced: with 2000 floats present, 2
    // channels and a capacity of 1040 it grows to 4080, and 1024 produced frames leave 4048.
    const int capacity = swr_get_out_samples(s.swr.get(), frame->nb_samples);
    if (capacity <= 0) return capacity == 0;
    const std::size_t start = out.size();
    out.resize(start + std::size_t(capacity) * output_.channels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + start);
    const int produced = swr_convert(s.swr.get(), &dst, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
    out.resize(start + std::size_t(std::max(produced, 0)) * output_.channels);
    return produced >= 0;
}

// Passing no input makes swr_convert() give out the samples it was holding back. A failure here
// adds nothing to the output and is not reported.
void PacketDecoder::flushResampler(std::vector<float>& out) {
    State& s = *state_;
    if (!s.swr) return;
    const int capacity = swr_get_out_samples(s.swr.get(), 0);
    if (capacity <= 0) return;
    const std::size_t start = out.size();
    out.resize(start + std::size_t(capacity) * output_.channels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + start);
    const int produced = swr_convert(s.swr.get(), &dst, capacity, nullptr, 0);
    out.resize(start + std::size_t(std::max(produced, 0)) * output_.channels);
}

// The null packet puts the codec into draining mode so it releases its delayed frames. These pass
// through the resampler, which therefore has to be flushed after them. A drained codec takes no
// more packets until its buffers are flushed, so that step makes the decoder usable again.
void PacketDecoder::drain(std::vector<float>& out) {
    State& s = *state_;
    if (avcodec_send_packet(s.codec.get(), nullptr) >= 0) receiveFrames(out);
    flushResampler(out);
    avcodec_flush_buffers(s.codec.get());
    s.swr.reset();
}

void PacketDecoder::reset() {
    State& s = *state_;
    avcodec_flush_buffers(s.codec.get());
    // Discarding the resampler drops the samples inside it. The next frame finds no resampler and
    // builds one, whatever the remembered rate and layout say.
    s.swr.reset();
}

}  // namespace tavelo::audio
