#include "Tavelo/engine/source/HLSStreamLoader.h"

#include "Tavelo/engine/source/HLSSegmentParser.h"

#include "Platform/net/RedactedURL.h"
#include "Platform/runtime/Task.h"
#include "Platform/text/Unicode.h"
#include "Tavelo/model/AppLogging.h"
#include "Tavelo/model/HttpDefaults.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace tavelo {

namespace {

const log::Logger& loaderLog() {
    static const log::Logger& logger = *new log::Logger(makeLogger("HLSLoader"));  // never destroyed: threads log at exit
    return logger;
}

net::Request makeRequest(const std::string& url, const net::HeaderList& headers, std::size_t byteLimit) {
    auto request = sharedSessionRequest(url);
    for (const auto& header : headers) request.headers.push_back(header);
    request.idleTimeout = std::chrono::seconds(60);
    request.maxBodyBytes = byteLimit;
    return request;
}

// Body blocks of one streamed segment, handed from the network thread to the loop.
struct BodyPipe {
    std::mutex mutex;
    std::string pending;
    bool finished = false;
    bool failed = false;
    std::string error;
    std::optional<rt::Promise<bool>> waiter;

    void wake(std::unique_lock<std::mutex>& lock) {
        auto promise = std::move(waiter);
        waiter.reset();
        lock.unlock();
        if (promise) promise->set(true);
    }
};

}  // namespace

struct HLSStreamLoader::State {
    net::HttpClient* client = nullptr;
    rt::Task task;
    HLSStreamReader::FailureHandler onFailure;
    std::function<void()> onCaughtUp;
    std::function<void()> onStartedOver;
    // Audio handed on, to tell segments that gave none.
    std::uint64_t delivered = 0;
    // Segments handed on or passed over; a play's own when it gave one, else the run's.
    std::shared_ptr<HLSPlayedSegments> seen = std::make_shared<HLSPlayedSegments>();
    std::shared_ptr<HLSPlayedSegments> playedInPlay;
    std::optional<std::string> prefetchedData;
    std::uint64_t generation = 0;
    net::TransferHandle playlistTransfer;
    net::TransferHandle segmentTransfer;
    net::TransferHandle prefetchTransfer;

    // A start plays on from what its play has handed on already, or afresh.
    void beginRun() {
        if (playedInPlay) {
            seen = playedInPlay;
        } else {
            seen = std::make_shared<HLSPlayedSegments>();
        }
    }

    void cancelTransfers() {
        std::exchange(playlistTransfer, {}).cancel();
        std::exchange(segmentTransfer, {}).cancel();
        std::exchange(prefetchTransfer, {}).cancel();
    }

    // The segments of one poll to play. On the first load of a run the older ones
    // are marked seen unplayed: raw mode takes the last three, PCM mode the last
    // two. Raw mode plays as soon as its first load is in, and the next segment
    // comes up to a segment plus a poll interval later: three segments bridge
    // that, fewer run dry. A run that goes on from its play's earlier runs takes
    // only what they did not hand on, unless the window has moved past all of it.
    // A list that started over (its encoder started again, reusing its names) is
    // new audio: it plays from its live edge as at a first load.
    // `startedOver` tells whether this list started over.
    std::vector<std::string> newSegments(const HLSPlaylist& playlist, bool raw, bool firstLoad, bool& startedOver) {
        std::vector<std::string> result;
        const auto& segments = playlist.segments;
        const std::size_t n = segments.size();
        startedOver = seen->setWindow(segments, playlist.mediaSequence);
        if (startedOver) {
            loaderLog().info("HLS list started over at media sequence " + std::to_string(*playlist.mediaSequence));
        }
        const bool known = std::any_of(segments.begin(), segments.end(),
                                       [&](const std::string& url) { return seen->contains(url); });
        if (!seen->empty() && (!firstLoad || known)) {
            for (const auto& url : segments) {
                if (!seen->contains(url)) result.push_back(url);
            }
            return result;
        }
        if (n == 0) return result;
        const std::size_t kept = raw ? 3 : 2;
        const std::size_t skipped = n > kept ? n - kept : 0;
        for (std::size_t i = 0; i < skipped; ++i) seen->remember(segments[i]);
        result.assign(segments.begin() + static_cast<std::ptrdiff_t>(skipped), segments.end());
        return result;
    }
};

namespace {

using State = HLSStreamLoader::State;

// A playlist's text as the loader reads it, fetched or brought by the caller.
std::optional<HLSPlaylist> readPlaylist(const std::string& text, const std::string& url) {
    if (!text::isValidUtf8(text)) return std::nullopt;
    return parseHLSPlaylist(text, url);
}

rt::Async<std::optional<HLSPlaylist>> fetchPlaylist(std::shared_ptr<State> state, std::string url,
                                                    net::HeaderList headers) {
    auto future = state->client->fetchAsync(makeRequest(url, headers, HLSStreamLoader::playlistByteLimit),
                                            &state->playlistTransfer);
    const auto result = co_await future;
    // The status is not looked at: an error page has no segments and ends the loop.
    if (!result.ok()) co_return std::nullopt;
    co_return readPlaylist(result.body, url);
}

// Downloads the next segment while the current one is parsed; absent on failure.
rt::Future<std::optional<std::string>> prefetchSegment(State& state, const std::string& url,
                                                       const net::HeaderList& headers) {
    rt::Promise<std::optional<std::string>> promise;
    auto future = promise.future();
    state.prefetchTransfer = state.client->fetch(makeRequest(url, headers, HLSStreamLoader::segmentByteLimit),
                                                 [promise](net::FetchResult result) {
                                                     if (result.ok()) {
                                                         promise.set(std::move(result.body));
                                                     } else {
                                                         promise.set(std::nullopt);
                                                     }
                                                 });
    return future;
}

// Feeds a segment to `feed` in pieces of streamChunkBytes while it downloads. A
// failed download discards the piece being gathered; a stop ends at the next full
// piece, which is still fed.
rt::Async<bool> streamSegment(std::shared_ptr<State> state, std::string url, net::HeaderList headers,
                              std::uint64_t run, std::function<void(std::string_view)> feed) {
    auto pipe = std::make_shared<BodyPipe>();
    net::StreamHandler handler;
    handler.onResponse = [](const net::ResponseHead&) { return true; };
    handler.onData = [pipe](std::string_view block) {
        std::unique_lock lock(pipe->mutex);
        pipe->pending.append(block);
        pipe->wake(lock);
        return true;
    };
    handler.onComplete = [pipe](const net::Error& error) {
        std::unique_lock lock(pipe->mutex);
        pipe->finished = true;
        pipe->failed = !error.ok();
        if (error.kind != net::ErrorKind::cancelled)
            pipe->error = error.message.empty() ? std::string(net::toString(error.kind)) : error.message;
        pipe->wake(lock);
    };
    state->segmentTransfer =
        state->client->stream(makeRequest(url, headers, HLSStreamLoader::segmentByteLimit), std::move(handler));

    std::string piece;
    piece.reserve(HLSStreamLoader::streamChunkBytes);
    for (;;) {
        std::string arrived;
        bool finished = false;
        bool failed = false;
        std::string error;
        std::optional<rt::Future<bool>> wait;
        {
            std::lock_guard lock(pipe->mutex);
            if (!pipe->pending.empty()) {
                arrived.swap(pipe->pending);
            } else if (pipe->finished) {
                finished = true;
                failed = pipe->failed;
                error = pipe->error;
            } else {
                pipe->waiter.emplace();
                wait.emplace(pipe->waiter->future());
            }
        }
        if (wait) {
            const bool woke = co_await *wait;
            (void)woke;
            continue;
        }
        if (finished) {
            if (failed) {
                // Its audio is lost: the loop goes on with the next segment.
                if (!error.empty() && state->generation == run) loaderLog().error("Segment fetch failed: " + error);
                co_return false;
            }
            if (!piece.empty()) feed(piece);
            co_return true;
        }
        std::string_view rest(arrived);
        while (!rest.empty()) {
            const auto take = std::min(rest.size(), HLSStreamLoader::streamChunkBytes - piece.size());
            piece.append(rest.substr(0, take));
            rest.remove_prefix(take);
            if (piece.size() < HLSStreamLoader::streamChunkBytes) continue;
            const bool stopped = rt::Task::isCurrentCancelled() || state->generation != run;
            feed(piece);
            piece.clear();
            if (stopped) {
                std::exchange(state->segmentTransfer, {}).cancel();
                co_return false;
            }
        }
    }
}

rt::Async<void> decodeSegment(std::shared_ptr<State> state, std::string url, net::HeaderList headers,
                              std::uint64_t run, PcmBufferHandler handler) {
    auto future = state->client->fetchAsync(makeRequest(url, headers, HLSStreamLoader::segmentByteLimit),
                                            &state->segmentTransfer);
    const auto result = co_await future;
    if (state->generation != run) co_return;
    if (!result.ok()) {
        loaderLog().error("Segment fetch failed: " + result.error.message);
        co_return;
    }
    decodeHLSSegment(result.body, handler);
}

rt::Task pollLoop(std::weak_ptr<State> weak, std::uint64_t run, std::string url, net::HeaderList headers,
                  std::string firstPlaylist, RawPacketHandler rawHandler, PcmBufferHandler pcmHandler) {
    auto state = weak.lock();
    if (!state) co_return;
    const bool raw = rawHandler != nullptr;
    // Packets and buffers of a run that was stopped meanwhile go nowhere.
    auto current = [state, run] { return state->generation == run && !rt::Task::isCurrentCancelled(); };
    RawPacketHandler gatedRaw;
    PcmBufferHandler gatedPcm;
    if (raw) {
        gatedRaw = [state, run, rawHandler](const audio::StreamFormat& format, const std::uint8_t* bytes,
                                            std::uint32_t byteCount, std::uint32_t packetCount,
                                            const audio::PacketDescription* descriptions) {
            if (state->generation != run) return;
            state->delivered += packetCount;
            rawHandler(format, bytes, byteCount, packetCount, descriptions);
        };
    } else {
        gatedPcm = [state, run, pcmHandler](const audio::PcmBuffer& buffer) {
            if (state->generation != run) return;
            state->delivered += buffer.frameLength();
            pcmHandler(buffer);
        };
    }
    // The loop ends on its own: the owner hears why, so that its recovery can act.
    auto fail = [state](const std::string& error) {
        if (state->onFailure) state->onFailure(error);
    };

    std::string playlistURL = url;
    int depth = 0;
    int failedInARow = 0;
    bool firstLoad = true;
    if (!current()) co_return;
    for (;;) {
        // The caller's text, read a moment ago, stands for the first poll; one that
        // is no playlist is asked for as usual.
        auto playlist = firstPlaylist.empty() ? std::nullopt : readPlaylist(firstPlaylist, playlistURL);
        firstPlaylist.clear();
        if (!playlist) {
            auto fetch = fetchPlaylist(state, playlistURL, headers);
            playlist = co_await std::move(fetch);
            if (!current()) co_return;
        }
        if (!playlist) {
            if (!raw) loaderLog().error("HLS playlist fetch failed: " + net::redactedURL(playlistURL));
            fail("HLS playlist fetch failed");
            co_return;
        }
        if (const auto variant = chooseVariant(*playlist); variant && playlist->segments.empty()) {
            // A master that lists itself, or masters without end, never reach audio.
            if (++depth > HLSStreamLoader::maxPlaylistDepth) {
                loaderLog().error("HLS playlists nested too deep: " + net::redactedURL(playlistURL));
                fail("HLS playlists nested too deep");
                co_return;
            }
            playlistURL = variant->url;
            continue;
        }
        bool startedOver = false;
        const auto segments = state->newSegments(*playlist, raw, firstLoad, startedOver);
        // A run's first load starts a connection afresh anyway; a later one that
        // started over lets the engine buffer the new audio as at a start.
        if (raw && startedOver && !firstLoad && state->onStartedOver) {
            state->onStartedOver();
            if (!current()) co_return;
        }
        firstLoad = false;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (!current()) co_return;
            state->seen->remember(segments[i]);
            const auto deliveredBefore = state->delivered;
            // Counted once the segment is done: a run of silent ones ends the stream.
            auto judge = [&] {
                failedInARow = state->delivered == deliveredBefore ? failedInARow + 1 : 0;
                if (failedInARow < HLSStreamLoader::maxFailedSegments) return true;
                loaderLog().error("HLS segments give no audio: " + std::to_string(failedInARow) + " in a row");
                fail("HLS segments give no audio");
                return false;
            };
            if (!raw) {
                auto decode = decodeSegment(state, segments[i], headers, run, gatedPcm);
                co_await std::move(decode);
                if (!current()) co_return;
                if (!judge()) co_return;
                continue;
            }
            std::optional<rt::Future<std::optional<std::string>>> ahead;
            if (i + 1 < segments.size()) ahead.emplace(prefetchSegment(*state, segments[i + 1], headers));
            if (state->prefetchedData) {
                const auto body = std::move(*state->prefetchedData);
                state->prefetchedData.reset();
                parseHLSSegment(body, gatedRaw);
            } else {
                auto parse = std::make_shared<HLSSegmentParser>(gatedRaw);
                auto stream = streamSegment(state, segments[i], headers, run,
                                            [parse](std::string_view piece) { parse->feed(piece); });
                const bool complete = co_await std::move(stream);
                if (complete) parse->finish();
            }
            if (!current()) co_return;
            if (!judge()) {
                if (ahead) std::exchange(state->prefetchTransfer, {}).cancel();
                co_return;
            }
            if (ahead) {
                const auto body = co_await *ahead;
                if (!current()) co_return;
                state->prefetchedData = body;
            } else {
                state->prefetchedData.reset();
            }
        }
        if (!current()) co_return;
        // Nothing more arrives before the next poll: the engine need not wait for it.
        if (raw && !segments.empty() && state->onCaughtUp) state->onCaughtUp();
        if (!current()) co_return;
        state->prefetchedData.reset();
        const bool slept = co_await rt::sleepContinuous(HLSStreamLoader::pollInterval(playlist->targetDuration));
        if (!slept || !current()) co_return;
    }
}

}  // namespace

HLSStreamLoader::HLSStreamLoader(net::HttpClient* client) : state_(std::make_shared<State>()) {
    state_->client = client ? client : &sharedSession();
}

HLSStreamLoader::~HLSStreamLoader() { stop(); }

void HLSStreamLoader::startRaw(const std::string& url, const net::HeaderList& headers, RawPacketHandler rawHandler,
                               std::string firstPlaylist) {
    state_->task.cancel();
    state_->cancelTransfers();
    const auto run = ++state_->generation;
    state_->beginRun();
    state_->task = pollLoop(state_, run, url, headers, std::move(firstPlaylist), std::move(rawHandler), nullptr);
}

void HLSStreamLoader::start(const std::string& url, const net::HeaderList& headers, PcmBufferHandler handler,
                            std::string firstPlaylist) {
    state_->task.cancel();
    state_->cancelTransfers();
    const auto run = ++state_->generation;
    state_->seen = std::make_shared<HLSPlayedSegments>();
    state_->task = pollLoop(state_, run, url, headers, std::move(firstPlaylist), nullptr, std::move(handler));
}

void HLSStreamLoader::setOnFailure(FailureHandler handler) { state_->onFailure = std::move(handler); }

void HLSStreamLoader::setOnCaughtUp(std::function<void()> handler) { state_->onCaughtUp = std::move(handler); }

void HLSStreamLoader::setOnStartedOver(std::function<void()> handler) { state_->onStartedOver = std::move(handler); }

void HLSStreamLoader::setPlayedSegments(std::shared_ptr<HLSPlayedSegments> played) {
    state_->playedInPlay = std::move(played);
}

void HLSStreamLoader::stop() {
    state_->task.cancel();
    state_->task = {};
    state_->cancelTransfers();
    ++state_->generation;
}

rt::Duration HLSStreamLoader::pollInterval(double targetDuration) {
    // A hostile target duration must not overflow the clock: an hour at most.
    const double seconds = std::min(std::max(targetDuration * 0.5, 2.0), 3600.0);
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace tavelo
