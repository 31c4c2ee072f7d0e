#pragma once

// Reads one direct radio stream (plain audio, usually with ICY metadata) over HTTP
// and turns it into audio for one consumer: compressed packets for the engine's
// packet intake (raw mode) or decoded PCM for the recogniser (PCM mode).
//
// The connection half strips an in-body "ICY 200 OK" header, separates the ICY
// metadata blocks from the audio bytes, reports stream titles and retries a
// connection that ended cleanly after very few bytes (servers speaking HTTP/1.0).
// The parsing half picks the container (MIME type, or sniffed from the first 4096
// audio bytes), runs the push parser and hands the packets on.
//
// Threads: start(), stop() and the setters from any thread (the stream source calls
// them on the main thread). Every block of stream bytes is processed on the HTTP
// client's network thread with `streamLock()` held, and the raw/PCM handlers,
// onMetadata and onMetadataRejected are raised inside it: they must not call back
// into the feeder. onStreamEnd is raised without the lock, on the network thread.

#include "Platform/audio/demux/AudioStreamParser.h"
#include "Platform/audio/PcmBuffer.h"
#include "Platform/audio/decode/PcmConverter.h"
#include "Platform/audio/StreamFormat.h"
#include "Platform/net/HttpClient.h"
#include "Platform/net/NetError.h"
#include "Platform/net/Request.h"
#include "Tavelo/engine/source/IcyDemultiplexer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavelo {

// Compressed packets of one parsed batch with their stream format. `descriptions`
// is null for constant-size packets. Bytes and descriptions are valid during the call.
using RawPacketHandler =
    std::function<void(const audio::StreamFormat& format, const std::uint8_t* bytes, std::uint32_t byteCount,
                       std::uint32_t packetCount, const audio::PacketDescription* descriptions)>;
// Decoded audio: 32-bit float at the stream's rate and channel count, at most
// `DirectStreamFeeder::maxPcmFrames` frames per buffer.
using PcmBufferHandler = std::function<void(const audio::PcmBuffer& buffer)>;

// What an early connection's response said, for the playlist resolver: its head
// (absent when the request failed before one, or was stopped) and, for a playlist,
// the first bytes of its body, `whole` when the response ended cleanly with them.
struct EarlyAnswer {
    std::optional<net::ResponseHead> head;
    std::string body;
    bool whole = false;
};
using EarlyAnswerHandler = std::function<void(EarlyAnswer answer)>;
// Says from a response head whether the body is a playlist to read.
using EarlyPlaylistTest = std::function<bool(const net::ResponseHead& head)>;

// An early connection's body while it waits to be adopted.
struct EarlyConnectionHold {
    std::deque<std::string> blocks;
    std::size_t bytes = 0;
    bool unusable = false;
    std::optional<net::Error> end;
    EarlyPlaylistTest isPlaylist;
    std::size_t playlistLimit = 0;
    // Called once; cleared when called.
    EarlyAnswerHandler onAnswer;
    // The head and body of a playlist being read.
    std::optional<EarlyAnswer> playlist;
};

class DirectStreamFeeder : public std::enable_shared_from_this<DirectStreamFeeder> {
public:
    using MetadataHandler = std::function<void(std::optional<std::string> artist, std::optional<std::string> title)>;
    // No error: the stream ended cleanly. `wholeFile`: a clean end of a body that
    // declared its length and arrived whole (a file, not a live stream).
    using StreamEndHandler = std::function<void(std::optional<net::Error> error, bool wholeFile)>;

    static constexpr std::size_t retryChunkBytes = 4096;
    // A clean end after 1 ... this many bytes is retried once, unless the body
    // declared its length and arrived whole: a short file has nothing to retry,
    // and reading it again would play it twice.
    static constexpr std::uint64_t shortEndLimit = 65536;
    static constexpr std::size_t maxPcmFrames = 16384;

    // `client` defaults to the process-wide HTTP client.
    static std::shared_ptr<DirectStreamFeeder> create(net::HttpClient* client = nullptr);
    ~DirectStreamFeeder();
    DirectStreamFeeder(const DirectStreamFeeder&) = delete;
    DirectStreamFeeder& operator=(const DirectStreamFeeder&) = delete;

    // Opens the stream. `mime` is what the playlist resolver reported (lowercased
    // Content-Type, or empty). The owner calls stop() and sets the mode's handler first.
    void start(const std::string& url, const net::HeaderList& headers, const std::string& mime);
    // Opens the stream before anyone knows what the URL is, so that the server sees
    // one connection and the answer costs no extra round trip. `onAnswer` gets the
    // response head once it arrives (on the network thread, or on the thread of a
    // stop() or start() that comes first, then without a head). When `isPlaylist`
    // takes the head for a playlist, its body up to `playlistLimit` bytes comes with
    // the answer and the connection ends there. Otherwise body bytes wait (at most
    // `earlyHoldLimit`) for adoptEarly(), and an end meanwhile is kept for it.
    // Nothing else is raised before.
    void startEarly(const std::string& url, const net::HeaderList& headers, EarlyPlaylistTest isPlaylist,
                    std::size_t playlistLimit, EarlyAnswerHandler onAnswer);
    // The URL is the stream, with this MIME type: the waiting bytes are processed on
    // the calling thread and the connection goes on as if start() had opened it.
    // False when there is nothing to adopt (no early start, stopped, an HLS response,
    // a playlist, over the limit); the owner then stops the feeder and starts it as usual. An
    // adopted connection that fails before its first body byte is made once more.
    bool adoptEarly(const std::string& mime);
    static constexpr std::size_t earlyHoldLimit = std::size_t(2) << 20;
    // Whether an early connection not adopted yet has already ended (its end waits
    // for adoptEarly()). Takes the lock.
    bool earlyConnectionEnded() const;

    // Ends the connection and resets the parse state; a block being processed
    // finishes first. Keeps the owner's callbacks, `continuous` and `rejectedAsHLS`.
    void stop();

    // Exactly one of the two is set; also clears `rejectedAsHLS`.
    void setHandlers(RawPacketHandler rawHandler, PcmBufferHandler handler);
    // Callbacks that stay set across starts.
    void setOnMetadata(MetadataHandler handler);
    void setOnMetadataRejected(std::function<void()> handler);
    void setOnStreamEnd(StreamEndHandler handler);
    // A continuous stream has no total time limit.
    void setContinuous(bool continuous);
    bool continuous() const;

    // The highest sample rate of the stream's format list (the output rate of AAC
    // with band replication); 0 when the stream offered no list. Takes the lock:
    // never call it from inside a handler.
    double sbrOutputRate() const;
    bool rejectedAsHLS() const;
    std::uint64_t bytesReceived() const;
    // Guards the connection and parse state; held while a block is processed.
    std::mutex& streamLock() const { return streamLock_; }

private:
    explicit DirectStreamFeeder(net::HttpClient& client);

    struct BlockOutcome {
        bool cancel = false;               // stop the transfer, raise nothing
        std::optional<net::Error> failure;  // stop the transfer and end the stream with this
    };
    struct RetryChunks;

    net::Request makeRequest(const std::string& url, const net::HeaderList& headers) const;
    // `early`: the hold of an early start, or absent for a plain one.
    void open(const std::string& url, const net::HeaderList& headers, const std::string& mime,
              std::optional<EarlyConnectionHold> early);
    // `epoch`: a reopen decided at that epoch, dropped when a start or stop came since.
    void openRequest(net::Request request, const std::string& mime, std::optional<EarlyConnectionHold> early,
                     std::optional<std::uint64_t> epoch);
    net::StreamHandler dataTaskHandler(std::uint64_t connection);
    bool takeBlock(std::uint64_t connection, std::string_view data);
    void takeEnd(std::uint64_t connection, const net::Error& error);
    void startRetry(net::Request request, const std::string& mime, std::uint64_t epoch);
    net::StreamHandler retryHandler(std::uint64_t connection, std::shared_ptr<RetryChunks> chunks);
    std::unique_ptr<audio::AudioStreamParser> resetForRetryLocked();

    // Called with streamLock_ held.
    BlockOutcome processBlockLocked(std::span<const std::uint8_t> block);
    BlockOutcome processBodyLocked(std::span<const std::uint8_t> block);
    void feedAudioLocked(const std::uint8_t* bytes, std::size_t count);
    void handleMetadataLocked(std::span<const std::uint8_t> block);
    std::unique_ptr<audio::AudioStreamParser> openParser(audio::FileTypeHint hint);
    void setUpFormatsLocked(const audio::StreamFormat& format);
    void packetsLocked(const std::uint8_t* bytes, std::size_t byteCount,
                       std::span<const audio::PacketDescription> descriptions);
    void endStream(std::optional<net::Error> error, bool wholeFile = false);
    // A whole file ended: hands on what detection and the parser still hold.
    void finishParsingLocked();
    // Sniffs the held-back bytes, opens the parser they call for and feeds them to it.
    void detectFormatLocked();

    net::HttpClient& client_;
    mutable std::mutex streamLock_;

    // Parsing half.
    std::unique_ptr<audio::AudioStreamParser> streamID_;
    std::unique_ptr<audio::PcmConverter> converter_;
    std::optional<audio::StreamFormat> sourceFormat_;
    double sbrOutputRate_ = 0;
    bool needsFormatDetection_ = false;
    std::optional<std::vector<std::uint8_t>> formatDetectBuffer_;

    // Connection half. A connection number stands for the URL session: messages of
    // a connection that is no longer current are ignored.
    std::uint64_t nextConnection_ = 1;
    // Raised by every start() and stop(): a retry decided before does not start after.
    std::uint64_t epoch_ = 0;
    std::uint64_t session_ = 0;
    net::TransferHandle task_;
    std::uint64_t bytesSession_ = 0;
    net::TransferHandle bytesTask_;
    RawPacketHandler rawHandler_;
    PcmBufferHandler handler_;
    MetadataHandler onMetadata_;
    std::function<void()> onMetadataRejected_;
    StreamEndHandler onStreamEnd_;
    bool rejectedAsHLS_ = false;
    IcyDemultiplexer icy_;
    IcyInBodyHeader icyHeader_;
    std::uint64_t bytesReceived_ = 0;
    // The current connection's Content-Length, when its response declared one.
    std::optional<std::uint64_t> declaredLength_;
    std::optional<net::Request> pendingRequest_;
    std::string pendingMime_;
    bool continuous_ = false;

    std::optional<EarlyConnectionHold> early_;
    // The current connection was opened early and adopted.
    bool earlyAdopted_ = false;
};

}  // namespace tavelo
