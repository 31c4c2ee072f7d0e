#pragma once
// Plays compressed packets through a sink. The owner allocates buffers from the
// queue, fills them with whole packets, and enqueues each with its packet
// descriptions; the queue decodes them in order (libavcodec, libswresample) to
// float PCM at the stream's rate, hands that to the sink, and reports every buffer
// back once the sink has rendered its last sample ("played"), or when the buffer was
// dropped by stop()/reset() ("not played").
//
// Threads:
//  - Every method may be called from any thread (they are serialised inside), except
//    that the destructor must not run on the queue's own worker thread, i.e. not
//    from inside a callback.
//  - All callbacks run on the queue's worker thread, one at a time, with no lock of
//    the queue held: they may call enqueueBuffer(), start(), stop() and the rest.
//  - After the destructor returns no callback runs, and buffers still queued are
//    dropped without a callback.

#include "Platform/audio/out/AudioSink.h"
#include "Platform/audio/PcmBuffer.h"
#include "Platform/audio/StreamFormat.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavelo::audio {

class AudioOutputQueue {
public:
    class Buffer {
    public:
        std::uint8_t* data() { return storage_.data(); }
        const std::uint8_t* data() const { return storage_.data(); }
        std::size_t capacity() const { return storage_.size(); }
        // Bytes of packets in the buffer; set before enqueueing.
        std::uint32_t byteSize = 0;

    private:
        friend class AudioOutputQueue;
        explicit Buffer(std::size_t capacity) : storage_(capacity) {}
        std::vector<std::uint8_t> storage_;
        bool queued_ = false;
    };

    struct Callbacks {
        // A buffer came back: played (its samples were rendered) or dropped.
        std::function<void(Buffer& buffer, bool played)> onBufferDone;
        // isRunning() changed.
        std::function<void(bool running)> onRunningChanged;
        // Optional tap: the decoded PCM in order (a buffer's in one or more pieces),
        // before the volume is applied.
        std::function<void(const PcmBuffer& pcm)> onPcm;
    };

    // Absent when the format cannot be decoded or the sink cannot be opened for it;
    // `error` then says why.
    static std::unique_ptr<AudioOutputQueue> create(const StreamFormat& format, std::unique_ptr<AudioSink> sink,
                                                    Callbacks callbacks, std::string* error = nullptr);
    ~AudioOutputQueue();
    AudioOutputQueue(const AudioOutputQueue&) = delete;
    AudioOutputQueue& operator=(const AudioOutputQueue&) = delete;

    // A buffer owned by the queue, valid until the queue is destroyed; absent when
    // the capacity is 0 or above 16 MiB.
    Buffer* allocateBuffer(std::size_t capacity);

    // Queues a buffer holding `byteSize` bytes of packets. Without descriptions the
    // bytes are cut into packets of the format's bytesPerPacket, or taken as one run
    // of packets when that is 0. Descriptions that reach outside the bytes are
    // skipped. False (and nothing queued) when the buffer is not this queue's, is
    // queued already, or byteSize exceeds its capacity.
    bool enqueueBuffer(Buffer& buffer, std::span<const PacketDescription> descriptions = {});

    // Starts (or resumes) rendering. Buffers may be enqueued before or after.
    void start();
    // Holds rendering where it is; start() resumes.
    void pause();
    // immediate: drops every queued buffer (each reported not played) and stops now.
    // Otherwise the queue stops once everything queued has played.
    void stop(bool immediate);
    // Decodes what the decoder still holds back, so the last queued buffer is heard
    // completely (use before a non-immediate stop at the end of a stream).
    void flush();
    // Drops every queued buffer (each reported not played) and the decoder's state;
    // keeps running.
    void reset();

    // 0...1: by the sink where it can (heard at once), else as samples leave for it.
    void setVolume(float volume);
    float volume() const;

    // Between start() and the end of a stop() (pause() keeps it running). When the
    // sink fails (sink().failure() not empty), every queued buffer is handed back as
    // not played and the queue stops running.
    bool isRunning() const;
    // Frames rendered by the sink since creation, at the stream's sample rate.
    std::int64_t renderedSampleTime() const;
    const StreamFormat& format() const { return format_; }
    AudioSink& sink() { return *sink_; }

private:
    AudioOutputQueue() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    StreamFormat format_;
    std::unique_ptr<AudioSink> sink_;
};

}  // namespace tavelo::audio
