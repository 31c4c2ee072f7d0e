/*
 * Finds out what kind of stream the bytes form, passes them to a matching splitter or demuxer, and
 * delivers the packets in batches. dispatch() holds the first bytes in pending_ while it skips
 * ID3v2 tags and startBackend() sniffs; once a backend is chosen, the held bytes are replayed
 * through dispatch() and later blocks go straight to it. Backends report through Output, which
 * fills the shared batch that flushBatch() gives to the listener. When an elementary stream stops
 * yielding packets, checkCodecChange() may swap the splitter. The first error removes the backend
 * and ends parsing.
 */
#include "Platform/audio/demux/AudioStreamParser.h"

#include "Platform/audio/demux/ContainerDemuxer.h"
#include "Platform/audio/FfmpegSupport.h"
#include "Platform/audio/demux/ParserOutput.h"
#include "Platform/audio/demux/RawPacketSplitter.h"
#include "Platform/audio/demux/StreamSniffer.h"

namespace tavelo::audio {

namespace {
// A batch is handed on at the end of every parse() call, or earlier when it grows.
constexpr std::size_t kMaxBatchPackets = 512;
constexpr std::size_t kMaxBatchBytes = 256 * 1024;
// Detection looks again each time this many more bytes have arrived.
constexpr std::size_t kSniffStep = 1024;
// Bytes without a packet after which an elementary stream is sniffed again, and
// the most of them kept for that.
constexpr std::size_t kCodecCheckBytes = 4 * 1024;
constexpr std::size_t kCodecCheckKeep = 32 * 1024;
}  // namespace

// Exactly one of raw and container is set once startBackend() or checkCodecChange() installs a
// backend; dispatch() relies on this when it takes container for granted without raw.
struct AudioStreamParser::Backend {
    std::unique_ptr<RawPacketSplitter> raw;
    std::unique_ptr<ContainerDemuxer> container;
    SniffedKind kind = SniffedKind::unknown;
};

class AudioStreamParser::Output : public ParserOutput {
public:
    explicit Output(AudioStreamParser& parser) : parser_(parser) {}
    void formatFound(const StreamFormat& format, std::span<const StreamFormat> formatList) override {
        // Packets already batched belong to the previous format, so they must reach the listener
        // before it hears of the new one.
        parser_.flushBatch();
        parser_.format_ = format;
        if (parser_.listener_.onDataFormat) parser_.listener_.onDataFormat(format);
        if (!formatList.empty() && parser_.listener_.onFormatList) parser_.listener_.onFormatList(formatList);
    }
    void packetFound(const std::uint8_t* bytes, std::size_t size, std::uint32_t variableFrames) override {
        // Packets that come before any format are dropped, as the listener could not tell how to
        // decode them.
        if (!parser_.format_ || size == 0) return;
        ++parser_.packetsFound_;
        PacketDescription d;
        // The offset is the batch size before the append: after packets of 400 and 300 bytes, the
        // third starts at 700.
        d.startOffset = std::int64_t(parser_.batchBytes_.size());
        d.dataByteSize = std::uint32_t(size);
        d.variableFramesInPacket = variableFrames;
        parser_.batchBytes_.insert(parser_.batchBytes_.end(), bytes, bytes + size);
        parser_.batchDescriptions_.push_back(d);
        // The limits are tested after the append, so a batch can exceed kMaxBatchBytes by part of
        // its last packet.
        if (parser_.batchDescriptions_.size() >= kMaxBatchPackets || parser_.batchBytes_.size() >= kMaxBatchBytes)
            parser_.flushBatch();
    }

private:
    AudioStreamParser& parser_;
};

// Backends are constructed on *output_, which refers back to this parser. backend_ is declared
// after output_ and so is destroyed before it.
AudioStreamParser::AudioStreamParser(FileTypeHint hint, Listener listener)
    : hint_(hint), listener_(std::move(listener)), output_(std::make_unique<Output>(*this)) {
    ff::quietLibraryLogs();
}

AudioStreamParser::~AudioStreamParser() = default;

// The text is taken by value because callers pass the backend's own error and the backend is
// destroyed here. The first error is kept, and an empty one gets a default text, since failed()
// only tests whether error_ is empty.
void AudioStreamParser::setError(std::string why) {
    if (error_.empty()) error_ = why.empty() ? "stream not readable" : std::move(why);
    backend_.reset();
    pending_.clear();
    pending_.shrink_to_fit();
}

bool AudioStreamParser::parse(const std::uint8_t* bytes, std::size_t count) {
    if (failed() || finished_) return !failed();
    if (bytes && count) dispatch(bytes, count);
    flushBatch();
    return !failed();
}

void AudioStreamParser::finish() {
    if (failed() || finished_) return;
    finished_ = true;
    // A short stream may still be waiting in pending_ for more bytes. This last attempt tells the
    // sniffer that none will come; if it picks a backend, the held bytes are fed before that
    // backend is finished below.
    if (!backend_ && !pending_.empty() && skip_ == 0) startBackend(true);
    if (backend_) {
        if (backend_->raw) backend_->raw->finish();
        if (backend_->container) backend_->container->finish();
    }
    flushBatch();
}

void AudioStreamParser::dispatch(const std::uint8_t* bytes, std::size_t count) {
    while (count && !backend_ && !failed()) {
        // A tag can span several blocks: for one of 5000 bytes, 10 are already read and 4990
        // remain, which blocks of 1000 use up 10 bytes before the end of the fifth.
        if (skip_) {
            const std::size_t n = std::min(skip_, count);
            bytes += n;
            count -= n;
            skip_ -= n;
            continue;
        }
        if (atStart_) {
            // Up to ten bytes decide whether an ID3v2 tag leads the stream.
            while (count && pending_.size() < 10) {
                pending_.push_back(*bytes++);
                --count;
            }
            if (pending_.size() < 10) return;
            atStart_ = false;
            if (const std::size_t tag = id3v2TagLength(pending_.data(), pending_.size())) {
                skip_ = tag - pending_.size();
                pending_.clear();
                atStart_ = true;  // another tag may follow
                continue;
            }
        }
        pending_.insert(pending_.end(), bytes, bytes + count);
        count = 0;
        // nextSniff_ starts at 0, so the first attempt is made at once. If 1400 bytes are held and
        // that is too few to decide, the next attempt waits for 2424, which avoids sniffing again
        // for every small block.
        if (pending_.size() >= nextSniff_) {
            nextSniff_ = pending_.size() + kSniffStep;
            startBackend(false);
        }
    }
    // Bytes moved into pending_ have left count at 0, and startBackend() has already replayed them
    // if it chose a backend. Feeding them again would duplicate input.
    if (!count || failed()) return;
    bool ok = true;
    if (backend_->raw) {
        // The counter is raised by Output during feed(), so comparing it shows whether this block
        // completed a packet. Only MPEG audio and ADTS input is kept for another look; FLAC is
        // not.
        const auto packetsBefore = packetsFound_;
        ok = backend_->raw->feed(bytes, count);
        if (!ok) {
            setError(backend_->raw->error());
        } else if (packetsFound_ != packetsBefore) {
            sincePacket_.clear();
        } else if (backend_->kind == SniffedKind::mpegAudio || backend_->kind == SniffedKind::adts) {
            sincePacket_.insert(sincePacket_.end(), bytes, bytes + count);
            checkCodecChange();
        }
    } else {
        ok = backend_->container->feed(bytes, count);
        if (!ok) setError(backend_->container->error());
    }
}

void AudioStreamParser::startBackend(bool atEnd) {
    SniffResult sniffed = sniffStream(pending_.data(), pending_.size(), atEnd);
    if (sniffed.kind == SniffedKind::unknown && (hint_ == FileTypeHint::m4a || hint_ == FileTypeHint::ogg ||
                                                 hint_ == FileTypeHint::caf)) {
        // The caller named a container the probe could not confirm; let its demuxer try.
        sniffed = {SniffedKind::container, av_find_input_format(hint_ == FileTypeHint::m4a ? "mov" : "ogg")};
    }
    auto backend = std::make_unique<Backend>();
    switch (sniffed.kind) {
        case SniffedKind::needMore: return;
        case SniffedKind::unknown: setError("no audio stream found"); return;
        case SniffedKind::mpegAudio:
            backend->raw = std::make_unique<RawPacketSplitter>(RawPacketSplitter::Kind::mpegAudio, *output_);
            break;
        case SniffedKind::adts:
            backend->raw = std::make_unique<RawPacketSplitter>(RawPacketSplitter::Kind::adts, *output_);
            break;
        case SniffedKind::flac:
            backend->raw = std::make_unique<RawPacketSplitter>(RawPacketSplitter::Kind::flac, *output_);
            break;
        case SniffedKind::container:
            if (!sniffed.demuxer) {
                setError("no demuxer for this container");
                return;
            }
            backend->container = std::make_unique<ContainerDemuxer>(sniffed.demuxer, *output_);
            break;
    }
    backend->kind = sniffed.kind;
    // The backend has to be in place before the replay, or dispatch() would gather the bytes
    // again. They move to a local vector first because setError() clears pending_, which would
    // free them while they are being read.
    backend_ = std::move(backend);
    std::vector<std::uint8_t> held;
    held.swap(pending_);
    dispatch(held.data(), held.size());
}

void AudioStreamParser::checkCodecChange() {
    if (sincePacket_.size() < kCodecCheckBytes) return;
    const SniffResult sniffed = sniffStream(sincePacket_.data(), sincePacket_.size(), false);
    // Only a clear finding of the other elementary kind causes a switch. The same kind, an unknown
    // one or a container keeps the current splitter.
    const bool otherCodec = (sniffed.kind == SniffedKind::mpegAudio || sniffed.kind == SniffedKind::adts) &&
                            sniffed.kind != backend_->kind;
    if (!otherCodec) {
        // Keeps the newest half of the limit: at 33 KiB held, the last 16 KiB stay and the older
        // bytes go.
        if (sincePacket_.size() > kCodecCheckKeep)
            sincePacket_.erase(sincePacket_.begin(),
                               sincePacket_.end() - static_cast<std::ptrdiff_t>(kCodecCheckKeep / 2));
        return;
    }
    // Frames of the old codec still held are dropped with its splitter; the new one
    // reports its format before its first packet.
    flushBatch();
    auto backend = std::make_unique<Backend>();
    backend->kind = sniffed.kind;
    backend->raw = std::make_unique<RawPacketSplitter>(
        sniffed.kind == SniffedKind::mpegAudio ? RawPacketSplitter::Kind::mpegAudio : RawPacketSplitter::Kind::adts,
        *output_);
    backend_ = std::move(backend);
    // If the new splitter finds no packet either, dispatch() appends these bytes to sincePacket_,
    // so they must not be read from that same vector.
    std::vector<std::uint8_t> held;
    held.swap(sincePacket_);
    dispatch(held.data(), held.size());
}

// The listener's pointers refer to the batch vectors themselves, so these are cleared only after
// the callback returns. Without an onPackets callback the batch is simply discarded.
void AudioStreamParser::flushBatch() {
    if (batchDescriptions_.empty()) return;
    if (listener_.onPackets) listener_.onPackets(batchBytes_.data(), batchBytes_.size(), batchDescriptions_);
    batchBytes_.clear();
    batchDescriptions_.clear();
}

}  // namespace tavelo::audio
