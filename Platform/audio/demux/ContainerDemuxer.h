#pragma once
// Reads containers (Ogg, MP4, MPEG-TS, ...) with libavformat from bytes pushed in
// blocks: a custom AVIOContext reads from a bounded in-memory buffer. The demuxer
// only runs while enough bytes lie ahead of it (or the input has ended), so it
// rarely meets the end of what has arrived; when it does, Ogg reading is wound back
// and retried with the next bytes.

#include "Platform/audio/FfmpegSupport.h"
#include "Platform/audio/demux/ParserOutput.h"
#include "Platform/audio/demux/RawPacketSplitter.h"

#include <memory>
#include <vector>

namespace tavelo::audio {

class ContainerDemuxer : public ParserOutput {
public:
    ContainerDemuxer(const AVInputFormat* demuxer, ParserOutput& output);
    ~ContainerDemuxer() override;
    ContainerDemuxer(const ContainerDemuxer&) = delete;
    ContainerDemuxer& operator=(const ContainerDemuxer&) = delete;

    bool feed(const std::uint8_t* bytes, std::size_t count);  // false once failed
    void finish();
    const std::string& error() const { return error_; }

private:
    static int readPacket(void* opaque, std::uint8_t* buf, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    void pump();
    bool open();
    void closeInput();
    void handlePacket(const AVPacket& pkt);
    void fail(std::string why);
    std::size_t ahead() const { return buffer_.size() - std::size_t(readPos_ - base_); }
    void compact();
    // Whether whole Ogg pages ending a packet lie at the reader's position.
    bool oggPacketAhead() const;

public:
    // ParserOutput of the nested splitter (elementary streams carried in a container).
    void formatFound(const StreamFormat& format, std::span<const StreamFormat> formatList) override;
    void packetFound(const std::uint8_t* bytes, std::size_t size, std::uint32_t variableFrames) override;

    const AVInputFormat* demuxer_;
    ParserOutput& output_;
    std::string error_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t base_ = 0;     // stream position of buffer_[0]
    std::int64_t readPos_ = 0;  // next position the reader gets
    bool finished_ = false;
    bool starved_ = false;
    bool done_ = false;
    std::size_t openThreshold_;
    std::size_t margin_;
    AVFormatContext* input_ = nullptr;
    AVIOContext* io_ = nullptr;
    ff::PacketPtr packet_;
    int streamIndex_ = -1;
    bool formatSent_ = false;
    StreamFormat format_;
    std::unique_ptr<RawPacketSplitter> nested_;
    int errorsInRow_ = 0;
};

}  // namespace tavelo::audio
