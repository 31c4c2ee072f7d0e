#pragma once
// Push parser for compressed audio streams. Fed the stream's bytes in order, in
// blocks of any size, it finds the stream's container, reports the stream format
// once it is known (and again when it changes), and hands on whole compressed
// packets with their descriptions, in batches.
//
// Elementary streams (MPEG audio, ADTS AAC, native FLAC) are cut with libavcodec's
// parsers; containers (Ogg Opus/Vorbis/FLAC, MP4 with the header first, MPEG-TS)
// are read with libavformat from an in-memory buffer. A leading ID3v2 tag is
// skipped. Input that is no audio ends in failed() (after at most 32 KiB of looking),
// never in a crash; buffers are bounded.
//
// Threads: not thread-safe; one thread at a time calls parse()/finish(). All
// listener callbacks run synchronously inside those calls, on the calling thread,
// and must not call back into the parser.

#include "Platform/audio/StreamFormat.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tavelo::audio {

class AudioStreamParser {
public:
    struct Listener {
        // The stream format, when first known and whenever it changes. Packets that
        // follow belong to it.
        std::function<void(const StreamFormat&)> onDataFormat;
        // The formats the stream can be decoded to, highest sample rate first; only
        // for AAC, whose list also holds the band-replication output format (rate
        // doubled, 'aach'/'aacp') when the stream carries one. Optional.
        std::function<void(std::span<const StreamFormat>)> onFormatList;
        // A batch of whole packets in stream order; descriptions' offsets are relative
        // to `bytes`. Both are valid during the call only.
        std::function<void(const std::uint8_t* bytes, std::size_t byteCount,
                           std::span<const PacketDescription> descriptions)>
            onPackets;
    };

    AudioStreamParser(FileTypeHint hint, Listener listener);
    ~AudioStreamParser();
    AudioStreamParser(const AudioStreamParser&) = delete;
    AudioStreamParser& operator=(const AudioStreamParser&) = delete;

    // Parses a block; false once the parser has failed (later blocks are ignored).
    bool parse(const std::uint8_t* bytes, std::size_t count);
    // No more bytes will come: hands on what is still held back (the last frame,
    // bytes kept for detection).
    void finish();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    const std::optional<StreamFormat>& dataFormat() const { return format_; }

private:
    class Output;
    void dispatch(const std::uint8_t* bytes, std::size_t count);
    void startBackend(bool atEnd);
    void flushBatch();
    void setError(std::string why);

    FileTypeHint hint_;
    Listener listener_;
    std::unique_ptr<Output> output_;
    std::string error_;
    std::optional<StreamFormat> format_;
    bool atStart_ = true;
    std::vector<std::uint8_t> pending_;  // bytes gathered for the ID3 check and detection
    std::size_t skip_ = 0;               // ID3v2 bytes still to skip
    std::size_t nextSniff_ = 0;
    bool finished_ = false;
    struct Backend;
    std::unique_ptr<Backend> backend_;
    std::vector<std::uint8_t> batchBytes_;
    std::vector<PacketDescription> batchDescriptions_;
    // An elementary stream whose frames stop coming is looked at again: a server
    // that changes codec (MP3 to AAC) goes on with a new splitter.
    void checkCodecChange();
    std::uint64_t packetsFound_ = 0;
    std::vector<std::uint8_t> sincePacket_;  // input since the last packet, bounded
};

}  // namespace tavelo::audio
