#pragma once
// The pacing shared by the sinks that have no device of their own (null, WAV
// capture): frames count as rendered the moment they are pulled, and a clock says
// when to pull.
//  - realTime: a thread of the sink pulls at the stream's rate (time passes during
//    an underrun too, as on a device);
//  - asFastAsFed: a thread of the sink pulls whatever is ready;
//  - manual: nothing pulls until advance() is called; it pulls and renders on the
//    calling thread (deterministic tests).

#include "Platform/audio/out/AudioSink.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavelo::audio {

class ClockedSink : public AudioSink {
public:
    enum class Pacing { realTime, asFastAsFed, manual };

    explicit ClockedSink(Pacing pacing);
    ~ClockedSink() override;

    bool open(const SinkFormat& format, SinkSource& source, std::string& error) final;
    void play() final;
    void pause() final;
    void discard() final {}
    std::int64_t renderedFrames() const final { return rendered_.load(); }

    // Manual pacing: renders up to `frames` frames now (only while playing); returns
    // how many were ready.
    std::size_t advance(std::size_t frames);

    Pacing pacing() const { return pacing_; }
    bool isPlaying() const { return playing_.load(); }

protected:
    // Called with each run of rendered frames, on the pulling thread.
    virtual void render(const float* samples, std::size_t frames) = 0;
    virtual bool openOutput(const SinkFormat&, std::string&) { return true; }
    // Derived classes call this first in their destructor, so render() is never
    // called on a half-destroyed object.
    void stopThread();
    const SinkFormat& format() const { return format_; }

private:
    void run();
    std::size_t pullAndRender(std::size_t frames);

    const Pacing pacing_;
    SinkFormat format_;
    SinkSource* source_ = nullptr;
    std::vector<float> scratch_;
    std::atomic<bool> playing_{false};
    std::atomic<std::int64_t> rendered_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::uint64_t playGeneration_ = 0;
    std::thread thread_;
};

}  // namespace tavelo::audio
