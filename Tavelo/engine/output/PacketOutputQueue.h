#pragma once
// The output that AQRawPlayer submits its filled buffers to: compressed packets
// in, sound out. Production uses Platform/audio's packet output queue
// (AudioPacketOutput); tests use a fake that completes buffers on demand.

#include "Platform/audio/StreamFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavelo {

class PacketOutputQueue {
public:
    // Raised on the output's own thread when it has finished with a buffer
    // (played, or discarded by stop()).
    using BufferDone = std::function<void(int bufferId)>;

    virtual ~PacketOutputQueue() = default;

    // Takes one buffer of packets. The bytes stay valid until the buffer is
    // reported done or stop() returns. False when the output refused it (the
    // buffer will never be reported).
    virtual bool enqueue(int bufferId, const std::uint8_t* bytes, std::size_t size,
                         const std::vector<audio::PacketDescription>& descriptions) = 0;
    // Starts (or restarts after running dry) playing the buffers it holds.
    virtual void start() = 0;
    // Stops at once and drops what it holds; no BufferDone is raised after it returns.
    virtual void stop() = 0;
    virtual void setVolume(float volume) = 0;
};

// Makes an output for one stream format; nullptr when the format cannot be played.
using PacketOutputFactory =
    std::function<std::unique_ptr<PacketOutputQueue>(const audio::StreamFormat&, PacketOutputQueue::BufferDone)>;

}  // namespace tavelo
