/*
 * Carries audio from the feeding thread to a delegate call on the worker queue.
 * matchStreamingBuffer copies a buffer into the intake and queues a drain if none is waiting;
 * drain moves the intake into the sliding window and decides whether a search is due; search
 * reports its result through deliver. The session and its queued tasks share one State, so a task
 * can still run after the session is gone. intakeMutex guards the intake, and callMutex orders
 * delegate calls against close().
 */
#include "Platform/recognition/RecognitionSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace tavelo::recognition {

using SteadyClock = std::chrono::steady_clock;

// --- RecognitionService ---

RecognitionService::RecognitionService(std::string catalogPath, MatcherOptions options)
    : catalogPath_(std::move(catalogPath)), options_(options), queue_("recognition") {}

// queue_ is the last member, so it is destroyed first, while the catalog its tasks use still
// exists.
RecognitionService::~RecognitionService() = default;

bool RecognitionService::catalogInstalled() const {
    struct stat st {};
    return ::stat(catalogPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The pointer holds until the next call, which may drop or replace the catalog.
SongCatalog* RecognitionService::catalog(std::string* error) {
    struct stat st {};
    if (::stat(catalogPath_.c_str(), &st) != 0) {
        // Forgetting the stamp makes a file that comes back later open afresh.
        catalog_.reset();
        stamp_.reset();
        if (error) *error = "no song catalog at " + catalogPath_;
        return nullptr;
    }
    const FileStamp stamp{st.st_dev, st.st_ino, st.st_size,
                          std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    // An unset stamp differs from any value, so the first call opens the file. The stamp is kept
    // even if opening fails: a broken catalog is then not read again at each search, and
    // openError_ repeats the reason until the file changes.
    if (stamp_ != stamp) {
        stamp_ = stamp;
        openError_.clear();
        catalog_ = SongCatalog::open(catalogPath_, &openError_);
    }
    if (!catalog_ && error) *error = openError_;
    return catalog_.get();
}

// --- RecognitionSession ---

struct RecognitionSession::State {
    // Weak, so a task still in the queue keeps neither the service nor the delegate alive.
    std::weak_ptr<RecognitionService> service;
    std::weak_ptr<RecognitionSessionDelegate> delegate;

    struct Chunk {
        int rate;
        int channels;
        std::vector<std::int16_t> samples;
        SteadyClock::time_point arrival;
    };
    std::mutex intakeMutex;
    std::deque<Chunk> intake;
    std::size_t intakeFrames = 0;
    bool scheduled = false;

    std::atomic<bool> closed{false};
    std::mutex callMutex;  // held from the closed test through a delegate call

    // Worker only.
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> window;
    std::size_t framesSinceSearch = 0;
    bool searched = false;
    double receivedSeconds = 0;
    SteadyClock::time_point lastArrival{};

    void drain(RecognitionService& service);
    void search(RecognitionService& service);
    template <class Call>
    void deliver(Call&& call);
};

// Tests closed and makes the call under one lock, so close() on another thread cannot slip in
// between. An expired delegate is skipped.
template <class Call>
void RecognitionSession::State::deliver(Call&& call) {
    std::lock_guard lock(callMutex);
    if (closed.load()) return;
    if (auto d = delegate.lock()) call(*d);
}

void RecognitionSession::State::drain(RecognitionService& service) {
    std::deque<Chunk> chunks;
    {
        std::lock_guard lock(intakeMutex);
        // scheduled is cleared under the same lock that empties the intake. If it were cleared
        // later, a chunk arriving in between would queue no drain and would wait for the next
        // buffer.
        chunks.swap(intake);
        intakeFrames = 0;
        scheduled = false;
    }
    for (auto& chunk : chunks) {
        if (chunk.rate != rate || chunk.channels != channels) {
            rate = chunk.rate;
            channels = chunk.channels;
            window.clear();
            framesSinceSearch = 0;
            searched = false;
        }
        window.insert(window.end(), chunk.samples.begin(), chunk.samples.end());
        const std::size_t frames = chunk.samples.size() / std::size_t(channels);
        framesSinceSearch += frames;
        receivedSeconds += double(frames) / rate;
        lastArrival = chunk.arrival;
        // At 44,100 Hz stereo this is 529,200 frames or 1,058,400 samples. It is a multiple of
        // channels, so the cut falls between frames.
        const auto keep = std::size_t(windowSeconds * rate) * std::size_t(channels);
        if (window.size() > keep) window.erase(window.begin(), window.end() - std::ptrdiff_t(keep));
    }
    if (closed.load() || rate <= 0) return;
    const std::size_t held = window.size() / std::size_t(channels);
    // At 48,000 Hz the first search needs 288,000 frames held, later ones 96,000 new frames. One
    // drain searches at most once, however many chunks it took.
    const bool due = searched ? framesSinceSearch >= std::size_t(searchStepSeconds * rate)
                              : held >= std::size_t(firstSearchSeconds * rate);
    if (due) search(service);
}

void RecognitionSession::State::search(RecognitionService& service) {
    // Reset before anything can fail, so a failed search also waits for a full step of new audio.
    framesSinceSearch = 0;
    searched = true;
    std::string error;
    SongCatalog* catalog = service.catalog(&error);
    if (!catalog) {
        deliver([&](RecognitionSessionDelegate& d) { d.didNotFindMatch(error); });
        return;
    }
    const std::size_t frames = window.size() / std::size_t(channels);
    const auto query = fingerprintPcm(window.data(), frames, rate, channels, &error);
    if (!query) {
        deliver([&](RecognitionSessionDelegate& d) { d.didNotFindMatch(error); });
        return;
    }
    const auto outcome = searchCatalog(*catalog, *query, service.matcherOptions());
    if (outcome.error) {
        deliver([&](RecognitionSessionDelegate& d) { d.didNotFindMatch(outcome.error); });
        return;
    }
    if (!outcome.match) {
        deliver([](RecognitionSessionDelegate& d) { d.didNotFindMatch(std::nullopt); });
        return;
    }
    RecognitionMatch match;
    // Copied, since the catalog may be replaced at a later search while a delegate still keeps the
    // match.
    match.song = *outcome.match->song;
    match.song.fingerprint.clear();
    match.bitErrorRate = outcome.match->bitErrorRate;
    match.audioSeconds = receivedSeconds;
    const double sinceLastSample = std::chrono::duration<double>(SteadyClock::now() - lastArrival).count();
    // Where the window starts in the song, plus its length, plus the time since the last chunk
    // came in: 50 s, 12 s and 0.4 s give 62.4 s. start can be negative, when the window began
    // before the song.
    match.matchOffset = double(outcome.match->start) * fingerprintItemSeconds() + double(frames) / rate +
                        std::max(0.0, sinceLastSample);
    deliver([&](RecognitionSessionDelegate& d) { d.didFindMatch(match); });
}

RecognitionSession::RecognitionSession(std::shared_ptr<RecognitionService> service,
                                       std::weak_ptr<RecognitionSessionDelegate> delegate)
    : service_(std::move(service)), state_(std::make_shared<State>()) {
    state_->service = service_;
    state_->delegate = std::move(delegate);
}

RecognitionSession::~RecognitionSession() { close(); }

void RecognitionSession::matchStreamingBuffer(const std::int16_t* samples, std::size_t frames, int sampleRate,
                                              int channels) {
    if (!samples || frames == 0 || sampleRate <= 0 || channels <= 0 || channels > 8 || state_->closed.load()) return;
    State::Chunk chunk{sampleRate, channels, std::vector<std::int16_t>(samples, samples + frames * std::size_t(channels)),
                       SteadyClock::now()};
    bool schedule = false;
    {
        std::lock_guard lock(state_->intakeMutex);
        // Bounded: a worker that falls behind loses the oldest audio, never more than a window is kept.
        const auto limit = std::size_t(windowSeconds * sampleRate);
        state_->intake.push_back(std::move(chunk));
        state_->intakeFrames += frames;
        // The newest chunk stays even if it alone is over the limit; drain trims it to the window.
        while (state_->intakeFrames > limit && state_->intake.size() > 1) {
            const auto& front = state_->intake.front();
            state_->intakeFrames -= front.samples.size() / std::size_t(front.channels);
            state_->intake.pop_front();
        }
        if (!state_->scheduled) {
            state_->scheduled = true;
            schedule = true;
        }
    }
    if (!schedule) return;
    // Captures the state, not the session, which may be destroyed before the task runs.
    service_->queue().async([state = state_] {
        auto service = state->service.lock();
        if (!service) return;
        state->drain(*service);
    });
}

void RecognitionSession::close() {
    // callMutex is not recursive, so locking it again here would deadlock. On other threads the
    // lock below waits for a delegate call in progress, and later ones see closed.
    if (service_->queue().isCurrentThread()) {
        state_->closed = true;  // inside a delegate call, which holds callMutex
        return;
    }
    std::lock_guard lock(state_->callMutex);
    state_->closed = true;
}

}  // namespace tavelo::recognition
