#include "Platform/audio/demux/ContainerDemuxer.h"

#include <algorithm>
#include <cstring>

namespace tavelo::audio {

namespace {

constexpr int kIoBufferSize = 32 * 1024;
// Bytes gathered before the container header is read, and its upper bound. Ogg
// headers fill the first pages only: it tries early and again with twice the bytes
// while the headers reach past what has arrived, so a slow stream starts at once.
constexpr std::size_t kOpenThreshold = 64 * 1024;
constexpr std::size_t kOggOpenThreshold = 4 * 1024;
constexpr std::size_t kMaxOpenBytes = 4 * 1024 * 1024;
// Bytes that must lie ahead of the reader before a packet is read; grows when
// the reader still runs dry.
constexpr std::size_t kOggMargin = 8 * 1024;
constexpr std::size_t kDefaultMargin = 64 * 1024;
constexpr std::size_t kMaxMargin = 2 * 1024 * 1024;
// Unread bytes held at most; bytes already read are kept this far back for rewinds.
constexpr std::size_t kMaxBuffered = 8 * 1024 * 1024;
constexpr std::size_t kKeepBehind = 256 * 1024;
constexpr int kMaxErrorsInRow = 64;

bool isOgg(const AVInputFormat* f) { return f && std::strcmp(f->name, "ogg") == 0; }

}  // namespace

ContainerDemuxer::ContainerDemuxer(const AVInputFormat* demuxer, ParserOutput& output)
    : demuxer_(demuxer),
      output_(output),
      openThreshold_(isOgg(demuxer) ? kOggOpenThreshold : kOpenThreshold),
      margin_(isOgg(demuxer) ? kOggMargin : kDefaultMargin),
      packet_(av_packet_alloc()) {
    if (!packet_) error_ = "out of memory";
}

ContainerDemuxer::~ContainerDemuxer() { closeInput(); }

void ContainerDemuxer::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    closeInput();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void ContainerDemuxer::closeInput() {
    if (input_) avformat_close_input(&input_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    streamIndex_ = -1;
}

int ContainerDemuxer::readPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<ContainerDemuxer*>(opaque);
    const std::size_t n = std::min(std::size_t(size), self->ahead());
    if (n == 0) {
        if (!self->finished_) self->starved_ = true;
        return AVERROR_EOF;
    }
    std::memcpy(buf, self->buffer_.data() + (self->readPos_ - self->base_), n);
    self->readPos_ += std::int64_t(n);
    return int(n);
}

std::int64_t ContainerDemuxer::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<ContainerDemuxer*>(opaque);
    const std::int64_t end = self->base_ + std::int64_t(self->buffer_.size());
    if (whence & AVSEEK_SIZE) return self->finished_ ? end : -1;
    std::int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: target = self->readPos_ + offset; break;
        case SEEK_END:
            if (!self->finished_) return -1;
            target = end + offset;
            break;
        default: return -1;
    }
    if (target < self->base_ || target > end) return -1;
    self->readPos_ = target;
    return target;
}

bool ContainerDemuxer::feed(const std::uint8_t* bytes, std::size_t count) {
    if (!error_.empty()) return false;
    if (done_ || count == 0) return true;
    if (ahead() + count > kMaxBuffered) {
        fail("container data piles up unread");
        return false;
    }
    compact();
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    pump();
    return error_.empty();
}

void ContainerDemuxer::finish() {
    if (!error_.empty() || done_) return;
    finished_ = true;
    pump();
    if (nested_) nested_->finish();
    done_ = true;
    closeInput();
}

void ContainerDemuxer::compact() {
    if (!input_) return;  // the header may still be re-read from the start
    const std::int64_t keepFrom = std::max(base_, readPos_ - std::int64_t(kKeepBehind));
    const std::size_t drop = std::size_t(keepFrom - base_);
    if (drop < 256 * 1024) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(drop));
    base_ = keepFrom;
}

bool ContainerDemuxer::open() {
    if (!finished_ && buffer_.size() < openThreshold_) return false;
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!ioBuffer) {
        fail("out of memory");
        return false;
    }
    io_ = avio_alloc_context(ioBuffer, kIoBufferSize, 0, this, &ContainerDemuxer::readPacket, nullptr,
                             &ContainerDemuxer::seek);
    if (!io_) {
        av_free(ioBuffer);
        fail("out of memory");
        return false;
    }
    io_->seekable = 0;  // a live stream: no looking for the end
    input_ = avformat_alloc_context();
    if (!input_) {
        fail("out of memory");
        return false;
    }
    input_->pb = io_;
    input_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    input_->probesize = std::int64_t(std::min(buffer_.size(), kMaxOpenBytes));
    readPos_ = base_;
    starved_ = false;
    const int rc = avformat_open_input(&input_, nullptr, demuxer_, nullptr);
    if (rc < 0 || starved_) {
        closeInput();
        if (!finished_ && buffer_.size() < kMaxOpenBytes) {
            // The header reached past what has arrived: try again with more.
            openThreshold_ = std::min(kMaxOpenBytes, buffer_.size() * 2);
            readPos_ = base_;
            return false;
        }
        fail(rc < 0 ? "container not readable: " + ff::errorText(rc) : "container header too large");
        return false;
    }
    return true;
}

bool ContainerDemuxer::oggPacketAhead() const {
    const std::int64_t position = avio_tell(io_);
    if (position < base_) return false;
    const std::uint8_t* b = buffer_.data();
    const std::size_t end = buffer_.size();
    std::size_t at = std::size_t(position - base_);
    for (int page = 0; page < 64; ++page) {
        if (at + 27 > end || std::memcmp(b + at, "OggS", 4) != 0) return false;
        const std::size_t segments = b[at + 26];
        if (at + 27 + segments > end) return false;
        std::size_t body = 0;
        bool packetEnds = false;
        for (std::size_t i = 0; i < segments; ++i) {
            body += b[at + 27 + i];
            if (b[at + 27 + i] < 255) packetEnds = true;
        }
        at += 27 + segments + body;
        if (at > end) return false;
        if (packetEnds) return true;
    }
    return false;
}

void ContainerDemuxer::pump() {
    if (!input_ && !open()) return;
    const bool rewindable = isOgg(input_->iformat);
    // Ogg pages say how long they are: a packet whose pages have all arrived is read
    // at once, however few bytes lie ahead (a slow stream would wait seconds for
    // the margin).
    while (error_.empty() && (finished_ || ahead() >= margin_ || (rewindable && oggPacketAhead()))) {
        const std::int64_t before = avio_tell(io_);
        starved_ = false;
        const int rc = av_read_frame(input_, packet_.get());
        if (starved_ && !finished_) {
            // The reader ran past what has arrived. Ogg pages are read again from
            // their start; other demuxers go on from where they are.
            margin_ = std::min(kMaxMargin, margin_ * 2);
            if (rc >= 0 && !rewindable) handlePacket(*packet_);
            av_packet_unref(packet_.get());
            if (rewindable) avio_seek(io_, before, SEEK_SET);
            io_->eof_reached = 0;
            io_->error = 0;
            break;
        }
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            if (++errorsInRow_ > kMaxErrorsInRow) fail("container unreadable: " + ff::errorText(rc));
            continue;
        }
        errorsInRow_ = 0;
        handlePacket(*packet_);
        av_packet_unref(packet_.get());
    }
}

void ContainerDemuxer::handlePacket(const AVPacket& pkt) {
    if (streamIndex_ < 0) {
        // The first audio stream (its parameters may still be unknown: MPEG-TS
        // carries them in the stream itself).
        for (unsigned i = 0; i < input_->nb_streams && streamIndex_ < 0; ++i)
            if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) streamIndex_ = int(i);
        if (streamIndex_ < 0) return;
    }
    if (pkt.stream_index != streamIndex_ || pkt.size <= 0) return;
    const AVStream* st = input_->streams[streamIndex_];
    const AVCodecParameters* par = st->codecpar;

    // Elementary streams inside a container (MPEG audio, ADTS in MPEG-TS) go through
    // the splitter, which frames them and reads their headers.
    const bool mpegAudio = par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_MP2 ||
                           par->codec_id == AV_CODEC_ID_MP1;
    const bool adts = par->codec_id == AV_CODEC_ID_AAC && par->extradata_size == 0;
    if (mpegAudio || adts) {
        if (!nested_)
            nested_ = std::make_unique<RawPacketSplitter>(
                mpegAudio ? RawPacketSplitter::Kind::mpegAudio : RawPacketSplitter::Kind::adts, *this);
        if (!nested_->feed(pkt.data, std::size_t(pkt.size))) fail(nested_->error());
        return;
    }

    StreamFormat f;
    f.formatId = ff::formatIdForCodec(par->codec_id);
    if (!f.formatId || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return;  // not for us
    f.sampleRate = par->sample_rate;
    f.channels = std::uint32_t(par->ch_layout.nb_channels);
    f.framesPerPacket = par->codec_id == AV_CODEC_ID_AAC ? 1024 : 0;
    f.bitRate = par->bit_rate > 0 && par->bit_rate < (1LL << 31) ? std::uint32_t(par->bit_rate) : 0;
    f.bitsPerSample = par->codec_id == AV_CODEC_ID_FLAC ? std::uint32_t(std::max(par->bits_per_raw_sample, 0)) : 0;
    if (par->extradata && par->extradata_size > 0)
        f.magicCookie.assign(par->extradata, par->extradata + par->extradata_size);
    if (!formatSent_ || f.formatId != format_.formatId || f.sampleRate != format_.sampleRate ||
        f.channels != format_.channels || f.magicCookie != format_.magicCookie) {
        format_ = f;
        formatSent_ = true;
        output_.formatFound(format_, {});
    }
    std::uint32_t frames = 0;
    if (!format_.framesPerPacket && pkt.duration > 0) {
        const std::int64_t n = av_rescale_q(pkt.duration, st->time_base, AVRational{1, par->sample_rate});
        frames = n > 0 && n < (1 << 24) ? std::uint32_t(n) : 0;
    }
    output_.packetFound(pkt.data, std::size_t(pkt.size), frames);
}

void ContainerDemuxer::formatFound(const StreamFormat& format, std::span<const StreamFormat> formatList) {
    output_.formatFound(format, formatList);
}

void ContainerDemuxer::packetFound(const std::uint8_t* bytes, std::size_t size, std::uint32_t variableFrames) {
    output_.packetFound(bytes, size, variableFrames);
}

}  // namespace tavelo::audio
