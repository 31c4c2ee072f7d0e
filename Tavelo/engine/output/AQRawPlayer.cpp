/*
 * Collects compressed packets in a ring of buffers, hands each filled buffer to the packet output
 * and reuses it once the output reports it done. enqueue() either copies a batch itself through
 * inlineFill() or passes it to the feeder thread; both routes meet in copyPacket() and
 * submitFillBuffer(). handleBufferCompleted() frees the slot, wakes a waiting feeder and raises
 * the callbacks. feederScheduled_ decides which thread owns the fill state, and activeFillers_
 * lets stop() wait for fills under way. The player's three mutexes are taken one after another
 * here, never nested. stopped_ is never cleared, so a stopped player stays stopped.
 */
#include "Tavelo/engine/output/AQRawPlayer.h"

#include "BuildConfig.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"
#include "Tavelo/model/AppLogging.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tavelo {

namespace {

using namespace std::chrono_literals;

constexpr auto feederWaitSlice = 500ms;
constexpr auto underrunCheckDelay = 500ms;
constexpr auto stopWaitLimit = 200ms;

// Drops a strong reference on the main queue, so that a player is never
// destroyed on its own feeder or output thread.
void releaseOnMain(std::shared_ptr<AQRawPlayer> player) {
    // The task has no body: destroying its capture is what drops the reference. A last reference
    // dropped on the output's thread would run the destructor inside the output's own callback.
    if (player) rt::post([p = std::move(player)] {});
}

}  // namespace

// A serial worker of the player's own. Unlike a joined thread it may be
// destroyed from its own thread (it then detaches and ends by itself).
class AQRawPlayer::FeederThread {
public:
    explicit FeederThread(std::string label) : state_(std::make_shared<State>()) {
        state_->label = std::move(label);
        // The closure holds its own reference to the state, so after a detach run() still has a
        // live mutex and deque.
        thread_ = std::thread([state = state_] { run(*state); });
    }
    ~FeederThread() {
        {
            std::lock_guard lock(state_->mutex);
            state_->quit = true;
        }
        state_->condition.notify_all();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    void async(std::function<void()> work) {
        {
            std::lock_guard lock(state_->mutex);
            state_->work.push_back(std::move(work));
        }
        state_->condition.notify_one();
    }

private:
    struct State {
        std::string label;
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<std::function<void()>> work;
        bool quit = false;
    };
    static void run(State& state) {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(state.mutex);
                state.condition.wait(lock, [&] { return state.quit || !state.work.empty(); });
                // An empty deque here means that quit is set. Work queued before the quit is still
                // run first, so the join in the destructor waits for it.
                if (state.work.empty()) return;
                next = std::move(state.work.front());
                state.work.pop_front();
            }
            next();
        }
    }
    std::shared_ptr<State> state_;
    std::thread thread_;
};

std::shared_ptr<AQRawPlayer> AQRawPlayer::create(const audio::StreamFormat& format, float volume,
                                                 const PacketOutputFactory& makeOutput) {
    if (!makeOutput) return nullptr;
    std::shared_ptr<AQRawPlayer> player(new AQRawPlayer(
        volume, format.sampleRate > 0 ? 1.0 / format.sampleRate : 0.0, format.framesPerPacket));
    // Held weakly because the player owns the output and the output keeps this callback; a strong
    // reference would form a cycle and neither would be freed.
    std::weak_ptr<AQRawPlayer> weak = player;
    auto output = makeOutput(format, [weak](int bufferId) {
        auto strong = weak.lock();
        if (!strong) return;
        strong->handleBufferCompleted(bufferId);
        releaseOnMain(std::move(strong));
    });
    if (!output) return nullptr;
    output->setVolume(volume);
    player->queue_ = std::move(output);
    return player;
}

AQRawPlayer::AQRawPlayer(float volume, double secondsPerFrame, std::uint32_t framesPerPacket)
    : feederQueue_(std::make_unique<FeederThread>(std::string(TAVELO_APP_ID) + ".aq-feeder")),
      volume_(volume),
      secondsPerFrame_(secondsPerFrame),
      framesPerPacket_(framesPerPacket) {
    for (auto& buffer : buffers_) buffer.resize(bufferSize);
    bufferFree_.fill(true);
    packetDescs_.reserve(maxPacketsPerBuffer);
}

AQRawPlayer::~AQRawPlayer() {
    stop();
    feederQueue_.reset();
}

bool AQRawPlayer::isPlaying() const {
    std::lock_guard lock(conditionMutex_);
    // underrun_ is set by a check half a second after the output empties, so this stays true
    // across a shorter gap.
    return started_ && !stopped_ && !underrun_;
}

int AQRawPlayer::buffersInFlight() const {
    std::lock_guard lock(conditionMutex_);
    return buffersInFlight_;
}

float AQRawPlayer::volume() const { return volume_; }

void AQRawPlayer::setVolume(float volume) {
    volume_ = volume;
    std::lock_guard lock(outputMutex_);
    if (queue_) queue_->setVolume(volume);
}

void AQRawPlayer::setPendingMetadata(Metadata metadata) {
    std::lock_guard lock(conditionMutex_);
    pendingMetadata_ = std::move(metadata);
}

void AQRawPlayer::enqueue(const std::uint8_t* bytes, std::uint32_t byteCount, std::uint32_t packetCount,
                          const audio::PacketDescription* descriptions) {
    if (stopped_ || !bytes || byteCount == 0 || packetCount == 0) return;

    std::vector<audio::PacketDescription> descs;
    if (descriptions) {
        descs.assign(descriptions, descriptions + packetCount);
    } else {
        // Constant bit rate: equal packets; a remainder of bytes is never played.
        const std::uint32_t size = byteCount / packetCount;
        if (size == 0) return;
        descs.reserve(packetCount);
        for (std::uint32_t i = 0; i < packetCount; ++i) {
            // For example, 1000 bytes in 3 packets give size 333 and offsets 0, 333 and 666,
            // leaving out the last byte; 2 bytes in 3 packets give size 0 and were dropped above.
            descs.push_back({std::int64_t(i) * size, 0, size});
        }
    }

    bool feederBusy;
    {
        std::lock_guard lock(pendingMutex_);
        // The flag is set only through enqueue(), so a false read here stays false until this
        // thread hands something on. The feeder clears it under the same mutex after its last
        // fill, which makes its fill state visible here.
        feederBusy = feederScheduled_;
    }
    bool slotFree = false;
    if (!feederBusy) {  // otherwise the fill state is the feeder's
        std::lock_guard lock(conditionMutex_);
        slotFree = bufferFree_[fillIndex_];
    }
    if (slotFree) {
        inlineFill(bytes, byteCount, descs);
        return;
    }
    handToFeeder({std::vector<std::uint8_t>(bytes, bytes + byteCount), std::move(descs)});
}

bool AQRawPlayer::placeable(const audio::PacketDescription& d, std::size_t available) {
    // The offset is checked before it is subtracted, so the unsigned difference cannot wrap. With
    // 1000 bytes available, offset 900 and size 200 fail, as only 100 bytes remain.
    if (d.dataByteSize == 0 || d.startOffset < 0 || std::uint64_t(d.startOffset) > available ||
        d.dataByteSize > available - std::size_t(d.startOffset)) {
        return false;
    }
    if (d.dataByteSize > bufferSize) {
        // No buffer can hold it; dropping it keeps the buffers intact.
        if (!loggedOversize_.exchange(true)) {
            engineLogger().error("Tavelo engine dropped packet larger than a queue buffer size=" +
                                 std::to_string(d.dataByteSize) + " buffer=" + std::to_string(bufferSize));
        }
        return false;
    }
    return true;
}

void AQRawPlayer::copyPacket(const std::uint8_t* bytes, const audio::PacketDescription& d) {
    // The caller has made sure that the packet fits. The stored offset counts from the start of
    // this buffer, not of the batch.
    std::memcpy(buffers_[fillIndex_].data() + bytesFilled_, bytes + d.startOffset, d.dataByteSize);
    packetDescs_.push_back({std::int64_t(bytesFilled_), d.variableFramesInPacket, d.dataByteSize});
    bytesFilled_ += d.dataByteSize;
    packetsFilled_ += 1;
    framesFilled_ += d.variableFramesInPacket ? d.variableFramesInPacket : framesPerPacket_;
    if (packetsFilled_ >= maxPacketsPerBuffer) submitFillBuffer();
}

void AQRawPlayer::inlineFill(const std::uint8_t* bytes, std::uint32_t byteCount,
                             const std::vector<audio::PacketDescription>& descs) {
    {
        std::lock_guard lock(conditionMutex_);
        ++activeFillers_;
    }
    bool handedOn = false;
    for (std::size_t i = 0; i < descs.size() && !stopped_; ++i) {
        const auto& d = descs[i];
        if (!placeable(d, byteCount)) continue;
        // Packets are never split over buffers. With 32000 bytes filled, a 1000-byte packet would
        // reach 33000, above 32768, so the buffer goes out and the packet opens the next slot.
        if (bytesFilled_ + d.dataByteSize > bufferSize) submitFillBuffer();
        if (bytesFilled_ == 0) {
            // A fresh buffer: its slot may still be held by the output.
            bool free;
            {
                std::lock_guard lock(conditionMutex_);
                free = bufferFree_[fillIndex_];
            }
            if (!free) {
                const std::int64_t base = d.startOffset;
                PendingPacket rest;
                // The rest starts at this packet, so offsets shift with it: with base 4000, a
                // packet at 4500 moves to 500. Offsets must rise within a batch; a lower one would
                // turn negative and be refused by placeable().
                rest.data.assign(bytes + base, bytes + byteCount);
                for (std::size_t j = i; j < descs.size(); ++j) {
                    auto moved = descs[j];
                    moved.startOffset -= base;
                    rest.descriptions.push_back(moved);
                }
                handToFeeder(std::move(rest));
                handedOn = true;  // the fill state is the feeder's from here
                break;
            }
        }
        copyPacket(bytes, d);
    }
    if (!handedOn) submitWhenLow();
    {
        std::lock_guard lock(conditionMutex_);
        --activeFillers_;
    }
    condition_.notify_all();
}

double AQRawPlayer::fillSeconds() const { return double(framesFilled_) * secondsPerFrame_; }

double AQRawPlayer::secondsInFlight() const {
    double seconds = 0;
    for (double s : bufferSeconds_) seconds += s;
    return seconds;
}

void AQRawPlayer::submitWhenLow() {
    if (!started_ || stopped_ || bytesFilled_ == 0) return;
    const double filling = fillSeconds();
    if (filling <= 0) return;  // a format that does not tell its durations keeps full buffers
    bool low;
    {
        std::lock_guard lock(conditionMutex_);
        low = secondsInFlight() < lowWaterSeconds;
    }
    // At 44100 Hz and 1152 frames a packet, 38 packets hold 0.99 s and stay back while the output
    // has 2 s or more; with a 39th they hold 1.02 s and the buffer goes out.
    if (low || filling >= playingBufferSeconds) submitFillBuffer();
}

void AQRawPlayer::handToFeeder(PendingPacket packet) {
    {
        std::lock_guard lock(pendingMutex_);
        pendingPackets_.push_back(std::move(packet));
        if (feederScheduled_) return;
        feederScheduled_ = true;
    }
    std::weak_ptr<AQRawPlayer> weak = weak_from_this();
    feederQueue_->async([weak] {
        auto strong = weak.lock();
        if (!strong) return;
        strong->drain();
        releaseOnMain(std::move(strong));
    });
}

void AQRawPlayer::drain() {
    if (stopped_) return;
    while (!stopped_) {
        PendingPacket next;
        {
            std::lock_guard lock(pendingMutex_);
            if (pendingPackets_.empty()) {
                // Cleared under the lock that found the deque empty. A batch pushed just after
                // sees false and schedules a new drain, so none is left lying.
                feederScheduled_ = false;
                return;
            }
            next = std::move(pendingPackets_.front());
            pendingPackets_.pop_front();
        }
        feederFill(next);
        // flush() queues an entry without packets; feederFill() copies nothing for it, and this
        // line sends off what earlier batches left.
        if (next.submitAfter) submitFillBuffer();
    }
}

void AQRawPlayer::feederFill(const PendingPacket& packet) {
    {
        std::lock_guard lock(conditionMutex_);
        ++activeFillers_;
    }
    for (const auto& d : packet.descriptions) {
        if (stopped_) break;
        if (!placeable(d, packet.data.size())) continue;
        if (bytesFilled_ + d.dataByteSize > bufferSize) submitFillBuffer();
        {
            std::unique_lock lock(conditionMutex_);
            // Blocks until the output returns this slot. A partly filled slot has not been
            // submitted and is still free, so the wait falls only at the start of a buffer.
            while (!bufferFree_[fillIndex_] && !stopped_) {
                condition_.wait_for(lock, feederWaitSlice);
            }
        }
        if (stopped_) break;
        copyPacket(packet.data.data(), d);
    }
    submitWhenLow();
    {
        std::lock_guard lock(conditionMutex_);
        --activeFillers_;
    }
    condition_.notify_all();
}

void AQRawPlayer::submitFillBuffer() {
    if (bytesFilled_ == 0 || stopped_) return;
    const int slot = fillIndex_;
    const double seconds = fillSeconds();
    bool wasIdle;
    {
        // This bookkeeping comes before the output gets the buffer, because a completion can
        // arrive on its thread before enqueue() returns and must find the slot marked as taken.
        std::lock_guard lock(conditionMutex_);
        if (onBufferPlayed) {
            // A copy, since the slot may be refilled while the listener still handles the bytes it
            // held.
            bufferSnapshots_[slot] = Snapshot{
                std::vector<std::uint8_t>(buffers_[slot].begin(), buffers_[slot].begin() + bytesFilled_), packetDescs_};
        }
        if (pendingMetadata_) {
            bufferMetadata_[slot] = std::move(*pendingMetadata_);
            pendingMetadata_.reset();
        }
        // Read before the count goes up: a started player with nothing in flight has nothing to
        // play, so the output has to be started again and the resumption reported.
        wasIdle = started_ && buffersInFlight_ == 0;
        underrun_ = false;
        bufferFree_[slot] = false;
        ++buffersInFlight_;
        bufferSeconds_[slot] = seconds;
    }
    bool accepted = false;
    {
        std::lock_guard lock(outputMutex_);
        if (queue_ && !stopped_) {
            accepted = queue_->enqueue(slot, buffers_[slot].data(), bytesFilled_, packetDescs_);
            if (accepted && wasIdle) queue_->start();
        }
    }
    if (!accepted) {
        {
            std::lock_guard lock(conditionMutex_);
            // A refused buffer is never reported done, so the slot is released here; otherwise it
            // would stay taken and the feeder would later wait on it in vain.
            bufferFree_[slot] = true;
            buffersInFlight_ = std::max(0, buffersInFlight_ - 1);
            bufferSeconds_[slot] = 0;
            bufferSnapshots_.erase(slot);
            bufferMetadata_.erase(slot);
        }
        condition_.notify_all();
    } else if (wasIdle && onPlaybackResumed) {
        onPlaybackResumed();
    }
    fillIndex_ = (fillIndex_ + 1) % bufferCount;
    bytesFilled_ = 0;
    packetsFilled_ = 0;
    framesFilled_ = 0;
    packetDescs_.clear();
}

void AQRawPlayer::handleBufferCompleted(int bufferId) {
    std::optional<Snapshot> snapshot;
    std::optional<Metadata> metadata;
    int inFlight;
    {
        std::lock_guard lock(conditionMutex_);
        if (bufferId >= 0 && bufferId < bufferCount) {
            bufferFree_[bufferId] = true;
            bufferSeconds_[bufferId] = 0;
            if (auto it = bufferSnapshots_.find(bufferId); it != bufferSnapshots_.end()) {
                snapshot = std::move(it->second);
                bufferSnapshots_.erase(it);
            }
            if (auto it = bufferMetadata_.find(bufferId); it != bufferMetadata_.end()) {
                metadata = std::move(it->second);
                bufferMetadata_.erase(it);
            }
        }
        buffersInFlight_ = std::max(0, buffersInFlight_ - 1);
        inFlight = buffersInFlight_;
    }
    condition_.notify_all();
    // Slot and count are updated even for a stopped player; only the callbacks are held back. They
    // run without conditionMutex_, so they may call isPlaying() or buffersInFlight().
    if (stopped_) return;
    if (onBufferCompleted) onBufferCompleted();
    if (metadata && onMetadataPlayed) onMetadataPlayed(metadata->artist, metadata->title);
    if (snapshot && onBufferPlayed) onBufferPlayed(snapshot->bytes, snapshot->descriptions);
    if (started_ && inFlight == 0) scheduleUnderrunCheck();
}

void AQRawPlayer::scheduleUnderrunCheck() {
    // On the main queue's clock, so that the check follows virtual time in tests.
    rt::mainQueue().postAfter(underrunCheckDelay, [weak = weak_from_this()] {
        if (auto strong = weak.lock()) strong->underrunCheck();
    });
}

void AQRawPlayer::underrunCheck() {
    if (!started_ || stopped_) return;
    bool dry = false;
    {
        std::lock_guard lock(conditionMutex_);
        // A buffer submitted within the half second and still held makes the count non-zero, and
        // the gap then passes without a report.
        if (buffersInFlight_ == 0) {
            underrun_ = true;
            dry = true;
        }
    }
    if (dry && onUnderrun) onUnderrun();
}

void AQRawPlayer::start() {
    if (stopped_ || started_) return;
    {
        std::lock_guard lock(conditionMutex_);
        ++activeFillers_;
    }
    bool feederOwnsFill;
    {
        std::lock_guard lock(pendingMutex_);
        feederOwnsFill = feederScheduled_;
    }
    // While the feeder fills, the partial buffer is its own; it submits it as it goes.
    if (!feederOwnsFill) submitFillBuffer();
    // Set only after the first submit, so submitFillBuffer() sees no idle restart there: start()
    // itself starts the queue and onPlaybackResumed stays silent.
    started_ = true;
    {
        std::lock_guard lock(outputMutex_);
        if (queue_ && !stopped_) queue_->start();
    }
    {
        std::lock_guard lock(conditionMutex_);
        --activeFillers_;
    }
    condition_.notify_all();
}

void AQRawPlayer::finish() {
    flush();
    start();
}

void AQRawPlayer::flush() {
    if (stopped_) return;
    bool feederOwnsFill;
    {
        std::lock_guard lock(pendingMutex_);
        feederOwnsFill = feederScheduled_;
        // Behind the packets it still has to place: the last buffer goes out after them.
        if (feederOwnsFill) pendingPackets_.push_back(PendingPacket{{}, {}, true});
    }
    if (!feederOwnsFill) {
        {
            std::lock_guard lock(conditionMutex_);
            ++activeFillers_;
        }
        submitFillBuffer();
        {
            std::lock_guard lock(conditionMutex_);
            --activeFillers_;
        }
        condition_.notify_all();
    }
}

void AQRawPlayer::stop() {
    if (stopped_.exchange(true)) return;
    {
        std::unique_lock lock(conditionMutex_);
        underrun_ = false;
        bufferSnapshots_.clear();
        bufferMetadata_.clear();
        condition_.notify_all();
        // Waits for running fills, but no longer than 200 ms, so a stuck one cannot hold the
        // caller. If it submits later, submitFillBuffer() finds stopped_ set and returns.
        condition_.wait_for(lock, stopWaitLimit, [&] { return activeFillers_ == 0; });
    }
    std::unique_ptr<PacketOutputQueue> queue;
    {
        std::lock_guard lock(outputMutex_);
        // Taken out under the lock and stopped outside it: a concurrent setVolume() finds a null
        // queue_ and does not wait for the shutdown.
        queue = std::move(queue_);
    }
    if (queue) queue->stop();
}

}  // namespace tavelo
