/*
 * Moves frames from a SinkSource into render() and counts them as rendered at once, at the pace
 * pacing_ sets. open() must come first: it stores the source and sizes the scratch buffer that
 * every pull fills. After that either run(), on the sink's own thread, or advance(), on the
 * caller's, goes through pullAndRender(). play() and pause() only change state under mutex_, and
 * the pulling loops look at playing_ again before each chunk.
 */
#include "Platform/audio/out/ClockedSink.h"

#include <algorithm>
#include <chrono>

namespace tavelo::audio {

namespace {
constexpr std::size_t kChunkFrames = 4096;
constexpr auto kTick = std::chrono::milliseconds(5);
}  // namespace

ClockedSink::ClockedSink(Pacing pacing) : pacing_(pacing) {}

ClockedSink::~ClockedSink() { stopThread(); }

void ClockedSink::stopThread() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // Not joinable under manual pacing, after a failed open(), or on the base destructor's second
    // call.
    if (thread_.joinable()) thread_.join();
}

bool ClockedSink::open(const SinkFormat& format, SinkSource& source, std::string& error) {
    if (format.sampleRate <= 0 || format.channels <= 0) {
        error = "unusable sink format";
        return false;
    }
    format_ = format;
    source_ = &source;
    scratch_.resize(kChunkFrames * std::size_t(format.channels));
    if (!openOutput(format, error)) return false;
    // Started last, since run() uses the source, scratch buffer and output at once.
    if (pacing_ != Pacing::manual) thread_ = std::thread([this] { run(); });
    return true;
}

void ClockedSink::play() {
    {
        std::lock_guard lock(mutex_);
        ++playGeneration_;  // the clock starts afresh from now
        playing_ = true;
    }
    wake_.notify_all();
}

void ClockedSink::pause() {
    std::lock_guard lock(mutex_);
    playing_ = false;
}

std::size_t ClockedSink::advance(std::size_t frames) {
    if (pacing_ != Pacing::manual || !playing_ || !source_) return 0;
    std::size_t total = 0;
    while (total < frames) {
        const std::size_t got = pullAndRender(std::min(kChunkFrames, frames - total));
        if (got == 0) break;
        total += got;
    }
    return total;
}

std::size_t ClockedSink::pullAndRender(std::size_t frames) {
    const std::size_t got = source_->pull(scratch_.data(), frames);
    if (got) {
        render(scratch_.data(), got);
        // Counted before renderedChanged(), because the queue's handler reads renderedFrames() to
        // decide whether to wake its worker.
        rendered_ += std::int64_t(got);
        source_->renderedChanged();
    }
    return got;
}

void ClockedSink::run() {
    using Clock = std::chrono::steady_clock;
    std::uint64_t generation = 0;
    Clock::time_point anchor;
    std::int64_t clockFrames = 0;  // frames of time that have passed since the anchor
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!playing_) {
            wake_.wait(lock, [&] { return quit_ || playing_.load(); });
            continue;
        }
        if (pacing_ == Pacing::asFastAsFed) {
            lock.unlock();
            std::size_t got = 0;
            while (playing_ && (got = pullAndRender(kChunkFrames)) > 0) {
                std::lock_guard check(mutex_);
                if (quit_) break;
            }
            lock.lock();
            // Nothing here signals new frames, so an empty source is polled every 2 ms.
            if (!quit_ && playing_) wake_.wait_for(lock, std::chrono::milliseconds(2));
            continue;
        }
        // The first play() makes the generation 1, so the anchor is set before its first use.
        if (generation != playGeneration_) {
            generation = playGeneration_;
            anchor = Clock::now();
            clockFrames = 0;
        }
        lock.unlock();
        const double elapsed = std::chrono::duration<double>(Clock::now() - anchor).count();
        // Counting from the anchor keeps rounding and late wake-ups from adding up: at 48000 Hz,
        // 100 ms gives 4800 frames, pulled as 4096 and 704.
        const auto due = std::int64_t(elapsed * format_.sampleRate);
        while (clockFrames < due && playing_) {
            const auto want = std::size_t(std::min<std::int64_t>(due - clockFrames, std::int64_t(kChunkFrames)));
            pullAndRender(want);
            clockFrames += std::int64_t(want);  // time passes whether or not frames were ready
        }
        lock.lock();
        if (!quit_) wake_.wait_for(lock, kTick);
    }
}

}  // namespace tavelo::audio
