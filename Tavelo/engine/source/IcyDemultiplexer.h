#pragma once

// Separates a Shoutcast/Icecast body into audio bytes and metadata blocks, and
// strips the "ICY 200 OK" status line and header block that some servers send
// inside the body. Pure state machines: the direct stream feeder drives them under
// its lock; the fuzzer drives them directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// The ICY metadata layout: `metaInt` audio bytes, one length byte L, L × 16 bytes
// of metadata, again `metaInt` audio bytes, ... Blocks may cut it anywhere.
class IcyDemultiplexer {
public:
    static constexpr std::size_t maxMetadataBytes = 255 * 16;

    // 0 (or less) turns demultiplexing off: every byte is audio.
    void setMetaInt(std::int64_t metaInt);
    std::int64_t metaInt() const { return metaInt_; }
    bool active() const { return metaInt_ > 0; }
    void reset();

    // Walks one block. `audio(const uint8_t*, size_t)` receives runs of audio bytes in
    // place; `metadata(const std::vector<uint8_t>&)` receives each complete,
    // non-empty metadata block once.
    template <class AudioFn, class MetadataFn>
    void demultiplex(std::span<const std::uint8_t> block, AudioFn&& audio, MetadataFn&& metadata) {
        if (metaInt_ <= 0) {
            if (!block.empty()) audio(block.data(), block.size());
            return;
        }
        std::size_t at = 0;
        const std::size_t size = block.size();
        while (at < size) {
            const std::size_t left = size - at;
            if (metaRemaining_ > 0) {
                const std::size_t n = left < metaRemaining_ ? left : metaRemaining_;
                metaBuffer_.insert(metaBuffer_.end(), block.data() + at, block.data() + at + n);
                metaRemaining_ -= n;
                at += n;
                if (metaRemaining_ == 0) {
                    metadata(static_cast<const std::vector<std::uint8_t>&>(metaBuffer_));
                    metaBuffer_.clear();
                    bytesUntilMeta_ = static_cast<std::size_t>(metaInt_);
                }
            } else if (bytesUntilMeta_ > 0) {
                const std::size_t n = left < bytesUntilMeta_ ? left : bytesUntilMeta_;
                audio(block.data() + at, n);
                bytesUntilMeta_ -= n;
                at += n;
            } else {
                const std::size_t length = block[at];
                ++at;
                metaRemaining_ = length * 16;
                if (length == 0) bytesUntilMeta_ = static_cast<std::size_t>(metaInt_);
            }
        }
    }

private:
    std::int64_t metaInt_ = 0;
    std::size_t bytesUntilMeta_ = 0;
    std::size_t metaRemaining_ = 0;
    std::vector<std::uint8_t> metaBuffer_;  // never above maxMetadataBytes: L × 16 ≤ 4080
};

// An "ICY 200 OK" status line and header block at the start of a body.
class IcyInBodyHeader {
public:
    // A header that does not end within this many bytes is not a header.
    static constexpr std::size_t maxHeaderBytes = 16 * 1024;

    enum class Step {
        body,      // no header (or it is settled): the block is body bytes
        pending,   // header bytes collected, the terminator is still to come
        stripped,  // the header ended; the block now holds the bytes after it (maybe none)
        overflow,  // no terminator within maxHeaderBytes
        released,  // no header after all: process takeReleased() first, then the block
    };

    struct Fields {
        bool readable = false;                   // the header was UTF-8
        std::optional<std::int64_t> metaInt;     // "icy-metaint:" above 0
        std::optional<std::string> contentType;  // "content-type:", trimmed and lowercased
    };

    // Feeds the next block while the question is open. On `stripped`, `block`
    // is narrowed to the bytes after the header and `fields` holds what it said.
    Step feed(std::span<const std::uint8_t>& block, Fields& fields);
    bool settled() const { return settled_; }
    // The bytes held back while a first block shorter than "ICY " was undecided.
    std::vector<std::uint8_t> takeReleased() { return std::move(released_); }
    void reset();

private:
    bool settled_ = false;
    bool collecting_ = false;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> released_;
};

// What one metadata block says about the stream title.
struct IcyTitle {
    enum class Kind {
        nothing,   // empty or all zero bytes: raise nothing
        rejected,  // no usable StreamTitle
        title,     // `text` is the raw StreamTitle value
    };
    Kind kind = Kind::nothing;
    std::string text;

    static IcyTitle fromMetadata(std::span<const std::uint8_t> block);
};


// A decimal integer (optional sign, digits only) that fits 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace tavelo
