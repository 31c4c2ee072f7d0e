/*
 * Turns a local audio file into 16-bit interleaved PCM with FFmpeg, which reads through callbacks
 * on a descriptor opened and checked here. The streaming decodeAudioFile picks one audio stream,
 * decodes it packet by packet, converts each frame and passes it to the sink, while the other
 * overload is a sink that collects everything. The first decoded frame fixes the sample rate and
 * channel count for the whole file. Any failure ends in an empty result with a short text for the
 * caller.
 */
#include "Platform/recognition/AudioFileReader.h"

#include "Platform/audio/FfmpegSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavelo::recognition {

namespace ff = audio::ff;

namespace {

// With AVFMT_FLAG_CUSTOM_IO set, closing the input leaves its AVIOContext alone; that one belongs
// to IoPtr.
struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// Frees io->buffer and not the pointer first handed in, because libavformat may have replaced the
// buffer meanwhile. avio_context_free does not free the buffer itself.
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;

constexpr int kIoBufferBytes = 64 * 1024;
constexpr int kMaxSampleRate = 768'000;

// Owns the descriptor; -1 means none. The I/O callbacks hold a pointer to fd, so this object must
// outlive the AVIOContext.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// May return fewer bytes than asked for. The end of the file has to be reported as AVERROR_EOF,
// not 0, and a read interrupted by a signal is simply repeated.
int readPacket(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, std::size_t(size));
        if (got > 0) return int(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // FFmpeg asks for the file size through the seek callback; this must not move the read
    // position.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is an FFmpeg flag bit that lseek does not know, so it is masked out and
    // SEEK_SET, SEEK_CUR or SEEK_END remains.
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : std::int64_t(at);
}

// A song is one file: a container may not make FFmpeg open another.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The file opened for reading only when it is a regular file, without blocking
// on a pipe and without opening a device behind a link.
std::optional<int> openRegularFile(const std::string& path, std::string* why) {
    // Looks before opening, since merely opening a device can have effects. stat follows links, so
    // the target is what gets judged.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(named.st_mode)) {
        *why = "not a regular file";
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from hanging should the path have become a pipe since the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The path may have changed between the two looks: the open file decides.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        ::close(fd);
        *why = "not a regular file";
        return std::nullopt;
    }
    // The flag was needed only for the open; reads then go on in blocking mode.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::optional<double> decodeAudioFile(const std::string& path, const DecodedAudioSink& sink, std::string* error) {
    std::string why;
    const auto fail = [&](std::string text) -> std::optional<double> {
        if (error) *error = std::move(text);
        return std::nullopt;
    };
    ff::quietLibraryLogs();
    // The declaration order is the reverse of the clean-up order: the input must close before the
    // AVIOContext is freed, and that before the descriptor closes.
    FileDescriptor file;
    if (auto fd = openRegularFile(path, &why)) file.fd = *fd;
    else return fail(why);

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return fail("out of memory");
    IoPtr io(avio_alloc_context(buffer, kIoBufferBytes, 0, &file.fd, readPacket, nullptr, seekFile));
    // The buffer belongs to the context only once the context exists, so here it is freed by hand.
    if (!io) {
        av_free(buffer);
        return fail("out of memory");
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return fail("out of memory");
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = refuseNestedOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The path names the input for format probing only; FFmpeg reads our descriptor.
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    // On failure avformat_open_input has already freed the context, so InputPtr takes it over only
    // after this check.
    if (opened < 0) return fail("cannot open: " + ff::errorText(opened));
    InputPtr input(raw);
    if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0) {
        return fail("cannot read: " + ff::errorText(rc));
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return fail("no audio stream");
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return fail("no decoder for the audio");
    ff::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return fail("the decoder did not open");
    }

    int sampleRate = 0;
    int channels = 0;
    std::size_t totalFrames = 0;
    std::vector<std::int16_t> piece;  // one frame's audio, reused
    ff::SwrPtr swr;
    AVChannelLayout layout{};
    ff::PacketPtr packet(av_packet_alloc());
    ff::FramePtr frame(av_frame_alloc());
    bool failed = false;

    // Converts one decoded frame and hands it to the sink. The converter is built from the first
    // frame, not from the container's header, and changes only the sample format: rate and channel
    // layout stay the same. Problems are reported through `failed` and `why`.
    auto convert = [&](AVFrame* f) {
        if (!swr) {
            sampleRate = f->sample_rate;
            channels = f->ch_layout.nb_channels;
            if (sampleRate <= 0 || sampleRate > kMaxSampleRate || channels <= 0 || channels > 8) {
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
        // The converter and the sink's earlier pieces are tied to the first format, so a change of
        // rate or channel count ends the decoding.
        if (f->sample_rate != sampleRate || f->ch_layout.nb_channels != channels) {
            failed = true;
            why = "the audio format changes inside the file";
            return;
        }
        // This is an upper bound per channel; swr_convert returns the real count. A capacity of
        // 1024 frames in stereo needs room for 2048 samples.
        const int capacity = swr_get_out_samples(swr.get(), f->nb_samples);
        if (capacity <= 0) return;
        piece.resize(std::size_t(capacity) * std::size_t(channels));
        auto* dst = reinterpret_cast<std::uint8_t*>(piece.data());
        const int got = swr_convert(swr.get(), &dst, capacity, const_cast<const std::uint8_t**>(f->extended_data),
                                    f->nb_samples);
        if (got <= 0) return;
        totalFrames += std::size_t(got);
        // Counted before the audio is kept anywhere: an endless file stops here.
        if (double(totalFrames) / sampleRate > maxDecodedSeconds) {
            failed = true;
            why = "longer than an hour";
            return;
        }
        if (!sink(piece.data(), std::size_t(got), sampleRate, channels)) {
            failed = true;
            why = "the audio was refused";
        }
    };
    auto receive = [&] {
        // One packet can yield several frames or none, so frames are taken until the decoder has
        // no more to give.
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
        // A null packet tells the decoder that the input has ended, so it releases the frames it
        // was still holding back; without it the end of the song could be lost.
        avcodec_send_packet(decoder.get(), nullptr);
        receive();
    }
    av_channel_layout_uninit(&layout);
    if (failed) return fail(why);
    // Must come before the division: with no audio decoded the sample rate may still be 0.
    if (totalFrames == 0) return fail("no audio decoded");
    return double(totalFrames) / sampleRate;
}

// Memory grows with the length: an hour of 44100 Hz stereo is about 635 MB of samples. If decoding
// fails midway, the samples collected so far are dropped.
std::optional<DecodedAudio> decodeAudioFile(const std::string& path, std::string* error) {
    DecodedAudio out;
    const auto keep = [&](const std::int16_t* samples, std::size_t frames, int sampleRate, int channels) {
        out.sampleRate = sampleRate;
        out.channels = channels;
        // `frames` counts per channel, so 1024 stereo frames append 2048 values. They are copied
        // because the decoder reuses its buffer for the next piece.
        out.samples.insert(out.samples.end(), samples, samples + frames * std::size_t(channels));
        return true;
    };
    if (!decodeAudioFile(path, keep, error)) return std::nullopt;
    return out;
}

}  // namespace tavelo::recognition
