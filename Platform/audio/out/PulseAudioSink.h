#pragma once
// Renders through a PulseAudio (or PipeWire-Pulse) server: one playback stream on a
// threaded mainloop. The server asks for data on the mainloop thread, which pulls
// from the queue; a 10 ms timer on the same thread tops the stream up when the
// queue had nothing at the moment of a request, and computes the rendered position
// from the stream's timing (frames written minus what the server still holds and
// the device latency), so "played" means heard.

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
        double targetLatencySeconds = 0.2;
    };

    PulseAudioSink();
    explicit PulseAudioSink(Options options);
    ~PulseAudioSink() override;

    bool open(const SinkFormat& format, SinkSource& source, std::string& error) override;
    void play() override;
    void pause() override;
    void discard() override;
    void drain() override;
    std::int64_t renderedFrames() const override { return rendered_.load(); }
    std::string failure() const override;

private:
    struct Pa;
    void fillStream(std::size_t bytes);
    void updatePosition();
    void setFailure(std::string why);

    Options options_;
    std::unique_ptr<Pa> pa_;
    SinkFormat format_;
    SinkSource* source_ = nullptr;
    std::int64_t pulled_ = 0;            // frames written to the server (mainloop thread)
    std::int64_t discardedOffset_ = 0;  // frames dropped by discard(), counted as rendered
    bool wroteSinceTrigger_ = false;
    std::atomic<std::int64_t> rendered_{0};
    mutable std::mutex failureMutex_;
    std::string failure_;
};

}  // namespace tavelo::audio
