#pragma once
// Shared by the recognition tests: synthesised songs on disk, a catalog built
// by the real builder command, and a delegate that records what a session says.

#include "Platform/recognition/AudioFileReader.h"
#include "Platform/recognition/RecognitionSession.h"
#include "tests/support/SongSynth.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::test {

struct SessionEvent {
    std::optional<recognition::RecognitionMatch> match;
    std::optional<std::string> error;
    std::thread::id thread;
};

class RecordingDelegate : public recognition::RecognitionSessionDelegate {
public:
    void didFindMatch(const recognition::RecognitionMatch& match) override { add({match, std::nullopt, std::this_thread::get_id()}); }
    void didNotFindMatch(const std::optional<std::string>& error) override {
        add({std::nullopt, error, std::this_thread::get_id()});
    }
    std::vector<SessionEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::optional<recognition::RecognitionMatch> firstMatch() {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_) {
            if (e.match) return e.match;
        }
        return std::nullopt;
    }

private:
    void add(SessionEvent e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    std::mutex mutex_;
    std::vector<SessionEvent> events_;
};

// Feeds decoded audio in 0.1 s pieces, letting the worker catch up after each,
// until the delegate has a match or the audio (or `maxSeconds`) runs out.
// Answers the seconds fed. `lastWait`, when given, gets the real seconds from
// handing over the last piece until the worker was done with it: a match offset
// counts the time since the last audio as time the song played on, so it may
// lie up to that much past the audio fed.
inline double feedUntilMatch(recognition::RecognitionService& service, recognition::RecognitionSession& session,
                             RecordingDelegate& delegate, const recognition::DecodedAudio& audio, double maxSeconds,
                             double* lastWait = nullptr) {
    const auto step = std::size_t(audio.sampleRate / 10);
    const std::size_t frames = audio.samples.size() / std::size_t(audio.channels);
    std::size_t at = 0;
    while (at < frames && double(at) / audio.sampleRate < maxSeconds) {
        const std::size_t n = std::min(step, frames - at);
        const auto handed = std::chrono::steady_clock::now();
        session.matchStreamingBuffer(audio.samples.data() + at * std::size_t(audio.channels), n, audio.sampleRate,
                                     audio.channels);
        at += n;
        service.queue().sync([] {});
        if (lastWait) *lastWait = std::chrono::duration<double>(std::chrono::steady_clock::now() - handed).count();
        if (delegate.firstMatch()) break;
    }
    return double(at) / audio.sampleRate;
}

// A manifest entry line for a JSON array.
inline std::string manifestEntry(const std::string& file, const std::string& title, const std::string& artist,
                                 const std::string& extra = "") {
    return "{\"file\":\"" + file + "\",\"title\":\"" + title + "\",\"artist\":\"" + artist + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace tavelo::test
