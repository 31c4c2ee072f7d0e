#pragma once
// The contract between the output queue and the things that render its PCM
// (PulseAudio, a clocked null sink, a WAV capture sink). One driver per file.
//
// PCM is always interleaved 32-bit float at the stream's rate and channel count.
// A sink *pulls* frames from its SinkSource on a thread of its own, at the pace of
// the device (or its clock), and counts the frames it has really rendered, so the
// queue can tell when a buffer's last sample has been played.
//
// Calls and threads:
//  - open(): mandatory; once, first, on the thread that creates the queue.
//  - play(), pause(), discard(): mandatory; serialised by the queue (never two at
//    once), from the queue's caller or its worker thread; they may block briefly.
//  - drain(), setVolume(): optional; same threads as play(). framesArrived():
//    optional; the queue's worker thread, alongside the calls above.
//  - renderedFrames(), failure(): mandatory/optional; any thread, never block.
//  - The destructor stops the sink's thread; after it returns the sink touches its
//    source no more.
//  - SinkSource::pull() and renderedChanged() are called on the sink's own thread
//    (a manually driven sink: the thread that drives it; PulseAudio may also top up
//    from within play()); both are thread-safe and never block for long.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavelo::audio {

struct SinkFormat {
    int sampleRate = 0;
    int channels = 0;
};

class SinkSource {
public:
    virtual ~SinkSource() = default;
    // Copies up to `frames` frames to `dst`; returns how many (0 when none are ready).
    virtual std::size_t pull(float* dst, std::size_t frames) = 0;
    // The rendered position moved, or the sink failed.
    virtual void renderedChanged() = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;

    // Prepares the output for the format; false with `error` set when it cannot.
    virtual bool open(const SinkFormat& format, SinkSource& source, std::string& error) = 0;
    // Starts or resumes pulling and rendering.
    virtual void play() = 0;
    // Stops rendering; what the sink holds stays and plays on the next play().
    virtual void pause() = 0;
    // Drops what the sink holds unrendered; those frames count as rendered, so the
    // position equals the frames pulled afterwards.
    virtual void discard() = 0;
    // Frames rendered so far (never more than the frames pulled); grows monotonically.
    virtual std::int64_t renderedFrames() const = 0;

    // No more frames come for now: render what is held even where the device would
    // wait for more before it starts.
    virtual void drain() {}
    // Frames came into an empty source: a sink whose last pull found it short may
    // take them now rather than at its next look. Optional; the queue's worker
    // thread; never blocks for long.
    virtual void framesArrived() {}
    // Applies the output volume (0...1) where the device plays, so it is heard at
    // once however much the sink holds; the queue then leaves its samples unscaled.
    // False when the sink cannot.
    virtual bool setVolume(float /*volume*/) { return false; }
    // Why the sink stopped working after open(), or empty.
    virtual std::string failure() const { return {}; }
};

}  // namespace tavelo::audio
