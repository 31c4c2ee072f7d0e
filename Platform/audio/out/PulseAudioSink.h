#pragma once
// Renders through a PulseAudio (or PipeWire-Pulse) server: one playback stream on a
// threaded mainloop. Radio needs no low latency, so the server holds a long buffer
// and asks for data in large requests, which keeps the mainloop thread asleep
// between them. The server asks on the mainloop thread, which pulls from the queue;
// a timer on the same thread tops the stream up only while a request found the
// queue short, and computes the rendered position from the stream's timing (frames
// written minus what the server still holds and the device latency), so "played"
// means heard: often until the first frames are heard, a few times a second after.
// Pause corks and discard flushes the server's buffer, and the volume is the
// stream's own on the server, so all three are heard at once despite the buffer.

#include "Platform/audio/out/AudioSink.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tavelo::audio {

class PulseAudioSink final : public AudioSink {
public:
    struct Options {
        std::string applicationName = "Tavelo";
        std::string streamName = "Radio";
        std::string server;  // empty: the default server
        std::string device;  // empty: the default sink
        double targetLatencySeconds = 1.5;   // what the server holds, device included
        double minimumRequestSeconds = 0.5;  // the least the server asks for at a time
    };

    PulseAudioSink();
    explicit PulseAudioSink(Options options);
    ~PulseAudioSink() override;

    bool open(const SinkFormat& format, SinkSource& source, std::string& error) override;
    void play() override;
    void pause() override;
    void discard() override;
    void drain() override;
    void framesArrived() override;
    bool setVolume(float volume) override;
    std::int64_t renderedFrames() const override { return rendered_.load(); }
    std::string failure() const override;

private:
    struct Pa;
    void fillStream(std::size_t bytes);
    void updatePosition();
    void onTimer();
    void scheduleTimer();
    void setFailure(std::string why);

    Options options_;
    std::unique_ptr<Pa> pa_;
    SinkFormat format_;
    SinkSource* source_ = nullptr;
    std::int64_t pulled_ = 0;            // frames written to the server (mainloop thread)
    std::int64_t discardedOffset_ = 0;  // frames dropped by discard(), counted as rendered
    bool wroteSinceTrigger_ = false;
    bool shortOfData_ = false;          // the last fill left part of a request open
    std::int64_t retryUsec_ = 0;        // delay of the next top-up while short
    std::int64_t firstFramesFrom_ = -1; // rendered position at play(): awaiting frames beyond it
    std::atomic<std::int64_t> rendered_{0};
    mutable std::mutex failureMutex_;
    std::string failure_;
};

}  // namespace tavelo::audio
