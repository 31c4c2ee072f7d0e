#pragma once
// Plays compressed packets (MP3 frames, AAC frames, ... as the stream parser cut
// them) through one packet output queue, without decoding them itself.
//
// The thread that delivers packets never blocks: while a buffer is free a batch
// is copied straight into it on the caller's thread; once every buffer is held
// by the output, the rest goes to a private feeder thread that waits for buffers
// to come back. A stream title is attached to the buffer being filled when it
// arrives and reported only when that buffer has been played.
//
// Threads: enqueue() and start() on the packet delivery thread (one thread);
// fills of handed-on batches on the feeder thread; completions on the output's
// thread; the underrun check on the main queue; stop() and isPlaying() anywhere.
// Callbacks are set right after create(), before the first enqueue().

#include "Platform/audio/StreamFormat.h"
#include "Tavelo/engine/output/PacketOutputQueue.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo {

class AQRawPlayer : public std::enable_shared_from_this<AQRawPlayer> {
public:
    static constexpr int bufferCount = 16;
    static constexpr std::uint32_t bufferSize = 32768;
    static constexpr std::uint32_t maxPacketsPerBuffer = 512;
    // Once playing, a part-filled buffer goes out when it holds this much audio,
    // or when the output holds less than the low water (counting whole buffers,
    // as the output reports them played): at a low bit rate a full buffer is 8 s
    // or more, and a stream that arrives in real time would leave the output dry
    // while the next one filled.
    static constexpr double playingBufferSeconds = 1.0;
    static constexpr double lowWaterSeconds = 2.0;

    struct Metadata {
        std::optional<std::string> artist;
        std::optional<std::string> title;
    };

    // Nullptr when the output cannot be made for the format.
    static std::shared_ptr<AQRawPlayer> create(const audio::StreamFormat& format, float volume,
                                               const PacketOutputFactory& makeOutput);
    ~AQRawPlayer();
    AQRawPlayer(const AQRawPlayer&) = delete;
    AQRawPlayer& operator=(const AQRawPlayer&) = delete;

    // Copies the batch now or later; never blocks. descriptions == nullptr means
    // constant-bit-rate data: packetCount packets of byteCount / packetCount bytes.
    void enqueue(const std::uint8_t* bytes, std::uint32_t byteCount, std::uint32_t packetCount,
                 const audio::PacketDescription* descriptions);
    // Submits a partly filled buffer and starts the output.
    void start();
    // Submits the partly filled buffer after what is still queued, without waiting
    // for it to fill: a source that pauses between bursts (an HLS poll) would
    // otherwise hold back up to a buffer of audio while the output runs dry. Same
    // thread as enqueue().
    void flush();
    // No more packets will come (a file ended): the partly filled last buffer is
    // submitted after what is still queued, and the output starts if it has not.
    // Same thread as enqueue().
    void finish();
    // Stops and drops the output; the player is finished afterwards.
    void stop();

    // Started, not stopped and not run dry.
    bool isPlaying() const;
    float volume() const;
    void setVolume(float volume);
    // The title for the next submitted buffer; a second call before it replaces the first.
    void setPendingMetadata(Metadata metadata);

    std::function<void()> onUnderrun;
    std::function<void()> onPlaybackResumed;
    std::function<void()> onBufferCompleted;
    std::function<void(const std::vector<std::uint8_t>&, const std::vector<audio::PacketDescription>&)>
        onBufferPlayed;
    std::function<void(const std::optional<std::string>&, const std::optional<std::string>&)> onMetadataPlayed;

    // For tests: buffers currently held by the output.
    int buffersInFlight() const;

private:
    struct PendingPacket {
        std::vector<std::uint8_t> data;
        std::vector<audio::PacketDescription> descriptions;
        bool submitAfter = false;  // flush(): submit the partly filled buffer after it
    };
    struct Snapshot {
        std::vector<std::uint8_t> bytes;
        std::vector<audio::PacketDescription> descriptions;
    };
    class FeederThread;

    AQRawPlayer(float volume, double secondsPerFrame, std::uint32_t framesPerPacket);

    void inlineFill(const std::uint8_t* bytes, std::uint32_t byteCount,
                    const std::vector<audio::PacketDescription>& descriptions);
    void handToFeeder(PendingPacket packet);
    void drain();
    void feederFill(const PendingPacket& packet);
    // Copies one placeable packet into the fill buffer.
    void copyPacket(const std::uint8_t* bytes, const audio::PacketDescription& description);
    bool placeable(const audio::PacketDescription& description, std::size_t available);
    void submitFillBuffer();
    // Seconds of audio in the fill buffer; 0 when the format does not tell.
    double fillSeconds() const;
    // Seconds of audio the output holds, in whole buffers; call with conditionMutex_ held.
    double secondsInFlight() const;
    // Submits the part-filled buffer once playing when it holds enough or the output runs low.
    void submitWhenLow();
    void handleBufferCompleted(int bufferId);
    void scheduleUnderrunCheck();
    void underrunCheck();

    // Output, guarded by outputMutex_ so that a fill never submits to a disposed output.
    mutable std::mutex outputMutex_;
    std::unique_ptr<PacketOutputQueue> queue_;

    // Buffer memory is the player's own, so a fill that outlives stop() still
    // writes into live memory.
    std::array<std::vector<std::uint8_t>, bufferCount> buffers_;

    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};

    // Fill state: owned by whichever context fills (caller while feederScheduled_ is false).
    int fillIndex_ = 0;
    std::uint32_t bytesFilled_ = 0;
    std::uint32_t packetsFilled_ = 0;
    std::uint64_t framesFilled_ = 0;
    std::vector<audio::PacketDescription> packetDescs_;

    // Guarded by condition_.
    mutable std::mutex conditionMutex_;
    std::condition_variable condition_;
    std::array<bool, bufferCount> bufferFree_{};
    bool underrun_ = false;
    int buffersInFlight_ = 0;
    std::array<double, bufferCount> bufferSeconds_{};
    std::map<int, Snapshot> bufferSnapshots_;
    std::optional<Metadata> pendingMetadata_;
    std::map<int, Metadata> bufferMetadata_;
    int activeFillers_ = 0;

    std::mutex pendingMutex_;
    std::deque<PendingPacket> pendingPackets_;
    bool feederScheduled_ = false;
    std::unique_ptr<FeederThread> feederQueue_;

    std::atomic<float> volume_;
    const double secondsPerFrame_;          // 0 when the sample rate is unknown
    const std::uint32_t framesPerPacket_;  // 0 when each packet says
    std::atomic<bool> loggedOversize_{false};
};

}  // namespace tavelo
