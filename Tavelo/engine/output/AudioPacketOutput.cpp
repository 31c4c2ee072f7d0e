/*
 * Carries the player's numbered buffers to an audio::AudioOutputQueue and brings its completions
 * back as the same numbers. enqueue() copies the bytes into a queue buffer kept for the id, and
 * the completion callback finds the id again by the buffer's address. Both sides share State,
 * whose mutex guards the stopped flag and the address table. The factory creates State first, then
 * the queue with a callback on it, then the output that joins them.
 */
#include "Tavelo/engine/output/AudioPacketOutput.h"

#include "Platform/audio/out/AudioOutputQueue.h"
#include "Platform/audio/out/PulseAudioSink.h"
#include "Tavelo/model/AppLogging.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace tavelo {

namespace {

class AudioPacketOutput final : public PacketOutputQueue {
public:
    // Shared with the queue's callbacks, which may run until the queue is destroyed.
    struct State {
        std::mutex mutex;
        bool stopped = false;
        BufferDone done;
        std::map<const audio::AudioOutputQueue::Buffer*, int> ids;
    };

    AudioPacketOutput(std::shared_ptr<State> state, std::unique_ptr<audio::AudioOutputQueue> queue)
        : state_(std::move(state)), queue_(std::move(queue)) {}

    ~AudioPacketOutput() override {
        stop();
        queue_.reset();  // no callback runs after this
    }

    bool enqueue(int bufferId, const std::uint8_t* bytes, std::size_t size,
                 const std::vector<audio::PacketDescription>& descriptions) override {
        auto it = buffers_.find(bufferId);
        // A queue buffer is kept for each id and replaced only when it is too small. A first
        // request of 5000 bytes asks for 32768, which a later 20000 can reuse.
        if (it == buffers_.end() || it->second->capacity() < size) {
            auto* buffer = queue_->allocateBuffer(std::max<std::size_t>(size, 32768));
            if (!buffer) return false;
            {
                std::lock_guard lock(state_->mutex);
                // Entered before the buffer is queued, so that its completion on another thread
                // finds the id.
                state_->ids[buffer] = bufferId;
            }
            it = buffers_.insert_or_assign(bufferId, buffer).first;
        }
        auto* buffer = it->second;
        std::copy(bytes, bytes + size, buffer->data());
        buffer->byteSize = std::uint32_t(size);
        return queue_->enqueueBuffer(*buffer, descriptions);
    }

    void start() override { queue_->start(); }

    void stop() override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopped) return;
            state_->stopped = true;
        }
        // Called without the mutex: the completion callback locks it too, and one raised during
        // the stop must be able to return.
        queue_->stop(true);
    }

    void setVolume(float volume) override { queue_->setVolume(volume); }

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<audio::AudioOutputQueue> queue_;
    std::map<int, audio::AudioOutputQueue::Buffer*> buffers_;  // used by the one filling thread at a time
};

}  // namespace

AudioSinkFactory defaultAudioSinkFactory() {
    return [] { return std::make_unique<audio::PulseAudioSink>(); };
}

PacketOutputFactory makeAudioPacketOutputFactory(AudioSinkFactory makeSink) {
    // Held by pointer so that copies of the returned function share one flag.
    auto loggedFailure = std::make_shared<std::atomic<bool>>(false);
    return [makeSink = std::move(makeSink), loggedFailure](const audio::StreamFormat& format,
                                            PacketOutputQueue::BufferDone done) -> std::unique_ptr<PacketOutputQueue> {
        if (!makeSink) return nullptr;
        auto state = std::make_shared<AudioPacketOutput::State>();
        state->done = std::move(done);
        audio::AudioOutputQueue::Callbacks callbacks;
        callbacks.onBufferDone = [state](audio::AudioOutputQueue::Buffer& buffer, bool) {
            // Held while the owner hears about the buffer, so stop() waits for it.
            std::lock_guard lock(state->mutex);
            if (state->stopped) return;
            auto it = state->ids.find(&buffer);
            if (it != state->ids.end() && state->done) state->done(it->second);
        };
        std::string error;
        auto queue = audio::AudioOutputQueue::create(format, makeSink(), std::move(callbacks), &error);
        if (!queue) {
            // Every following batch tries again: say it once.
            if (loggedFailure->exchange(true)) return nullptr;
            audioLogger().error("Tavelo engine output unavailable format=" + audio::formatIdText(format.formatId) +
                                " error=" + error);
            return nullptr;
        }
        return std::make_unique<AudioPacketOutput>(state, std::move(queue));
    };
}

}  // namespace tavelo
