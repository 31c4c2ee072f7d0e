#pragma once
// What the custom engine needs of one connection's stream source: start it in
// raw-packet mode, stop it, hear the direct feeder's titles and stream end, and
// read the feeder's band-replication output rate. Production wraps
// StreamPCMSource (StreamPCMSourceAdapter); tests drive a fake.

#include "Platform/audio/StreamFormat.h"
#include "Platform/net/Request.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class HLSPlayedSegments;

class EngineStreamSource {
public:
    // One parsed batch; `descriptions` is null for constant-size packets. Bytes and
    // descriptions are valid during the call only. Called on the delivery thread.
    using PacketHandler =
        std::function<void(const audio::StreamFormat& format, const std::uint8_t* bytes, std::uint32_t byteCount,
                           std::uint32_t packetCount, const audio::PacketDescription* descriptions)>;
    using MetadataHandler = std::function<void(std::optional<std::string> artist, std::optional<std::string> title)>;
    struct StreamEnd {
        // The error's description, or nothing for a clean end.
        std::optional<std::string> error;
        // A clean end of a body that declared its length and arrived whole: a file,
        // which has no more to give, where a live stream's end is worth a reconnect.
        bool wholeFile = false;
    };
    // Called on the delivery thread after the connection's last packets, or on the
    // main queue for a start that failed before any.
    using StreamEndHandler = std::function<void(const StreamEnd& end)>;

    virtual ~EngineStreamSource() = default;

    // Set before startRaw(); they stay set.
    virtual void setOnMetadata(MetadataHandler handler) = 0;
    virtual void setOnMetadataRejected(std::function<void()> handler) = 0;
    virtual void setOnStreamEnd(StreamEndHandler handler) = 0;
    // Called on the delivery thread when everything the source has for now has been
    // delivered and more comes only after a wait of its own (an HLS poll).
    virtual void setOnCaughtUp(std::function<void()> handler) = 0;
    // Called on the delivery thread, before the packets that follow, when an HLS
    // list started over within the connection (its encoder started again).
    virtual void setOnStartedOver(std::function<void()> handler) { (void)handler; }
    // An HLS stream goes on from, and adds to, the segments this memory holds, so
    // that the connections of one play never play a segment twice.
    virtual void setPlayedSegments(std::shared_ptr<HLSPlayedSegments> played) { (void)played; }

    // Returns at once; packets arrive later on the delivery thread.
    virtual void startRaw(const std::string& url, const net::HeaderList& headers, PacketHandler handler) = 0;
    virtual void stop() = 0;
    // The direct feeder's band-replication output rate, 0 when unknown. Main thread.
    virtual double sbrOutputRate() const = 0;
};

// Makes a continuous source for one connection.
using EngineStreamSourceFactory = std::function<std::unique_ptr<EngineStreamSource>()>;

// Sources on StreamPCMSource (playlist resolution, direct feeder).
EngineStreamSourceFactory makeStreamPCMSourceFactory();

}  // namespace tavelo
