#pragma once

// Turns a station's stream URL into a flow of audio for one consumer: asks the
// playlist resolver what the URL is, then drives the direct stream feeder (plain
// audio streams) or the HLS reader (HLS playlists).
//
// Raw-packet mode (startRaw) hands on compressed packets with their format; the
// custom engine uses it for playback, one new source per connection. PCM mode
// (start) hands on decoded buffers; the stream-based recogniser uses it.
//
// Main thread only: created, started, stopped and released there. The handlers are
// called by the readers on their own threads. Owners stop a source before they drop it.

#include "Platform/net/HttpClient.h"
#include "Platform/net/Request.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/engine/source/DirectStreamFeeder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavelo {

class HLSPlayedSegments;

// The reader for HLS playlists, in the same two modes. `firstPlaylist`, when not
// empty, is the text of the playlist at `url` that the caller has just read: the
// first poll uses it instead of asking the server again, unless it is no playlist.
class HLSStreamReader {
public:
    virtual ~HLSStreamReader() = default;
    virtual void startRaw(const std::string& url, const net::HeaderList& headers, RawPacketHandler rawHandler,
                          std::string firstPlaylist = {}) = 0;
    virtual void start(const std::string& url, const net::HeaderList& headers, PcmBufferHandler handler,
                       std::string firstPlaylist = {}) = 0;
    virtual void stop() = 0;
    // Called on the main queue when a run ends on its own (a playlist that cannot be
    // read or nests too deep, a run of segments that give no audio), with the reason.
    using FailureHandler = std::function<void(const std::string& error)>;
    virtual void setOnFailure(FailureHandler handler) = 0;
    // Raw mode: called on the main queue when every segment of a poll has been
    // handed on and more can only come with the next poll.
    virtual void setOnCaughtUp(std::function<void()> handler) { (void)handler; }
    // Raw mode: called on the main queue, before the packets of its first new
    // segment, when a running poll finds the list started over (its encoder started
    // again): what follows is new audio from the list's live edge.
    virtual void setOnStartedOver(std::function<void()> handler) { (void)handler; }
    // Raw mode: the next starts go on from, and add to, what this memory holds
    // (a play's reconnects share one), instead of a fresh memory of their own.
    virtual void setPlayedSegments(std::shared_ptr<HLSPlayedSegments> played) { (void)played; }
};

class StreamPCMSource : public std::enable_shared_from_this<StreamPCMSource> {
public:
    // `hlsLoader` defaults to an HLSStreamLoader on `client`; `client` defaults to the
    // process-wide HTTP client.
    static std::shared_ptr<StreamPCMSource> create(std::unique_ptr<HLSStreamReader> hlsLoader = nullptr,
                                                   net::HttpClient* client = nullptr);
    StreamPCMSource(const StreamPCMSource&) = delete;
    StreamPCMSource& operator=(const StreamPCMSource&) = delete;

    // Both return at once; the stream starts once the URL is resolved. Each start
    // first stops both readers.
    void startRaw(const std::string& url, const net::HeaderList& headers, RawPacketHandler rawHandler);
    void start(const std::string& url, const net::HeaderList& headers, PcmBufferHandler handler);
    // Stops both readers; a resolution still running starts nothing when it returns.
    void stop();

    // Copied into the direct feeder before every direct start: a continuous stream has
    // no total time limit. The engine sets it; the recogniser leaves it false.
    bool continuous = false;

    // A start that ends without audio and without a feeder end (an unresolvable
    // URL, a failed HLS run): called on the main queue with the reason.
    void setOnFailure(HLSStreamReader::FailureHandler handler);

    // The owner sets the feeder's metadata and stream-end callbacks on it directly.
    DirectStreamFeeder& directFeeder() const { return *directFeeder_; }
    HLSStreamReader* hlsLoader() const { return hlsLoader_.get(); }

private:
    StreamPCMSource(std::unique_ptr<HLSStreamReader> hlsLoader, net::HttpClient* client);

    struct Handler {
        RawPacketHandler raw;
        PcmBufferHandler pcm;
    };
    void startWith(const std::string& url, const net::HeaderList& headers, Handler handler);
    static rt::Task run(std::weak_ptr<StreamPCMSource> weak, std::uint64_t startNumber, std::string url,
                        net::HeaderList headers, Handler handler);

    std::shared_ptr<DirectStreamFeeder> directFeeder_;
    std::unique_ptr<HLSStreamReader> hlsLoader_;
    net::HttpClient* client_;
    HLSStreamReader::FailureHandler onFailure_;
    // Raised by every start and stop; a resolution that returns to an older number
    // starts nothing.
    std::uint64_t startNumber_ = 0;
    net::TransferHandle resolveTransfer_;
};

}  // namespace tavelo
