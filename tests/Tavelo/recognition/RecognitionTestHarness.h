/*
 * Lets a test decide beforehand how long each recognition listens and what it answers, then read
 * back what came of it. The coordinator calls the provider's hook, which notes the source and the
 * virtual time, takes the front step of the script, sleeps for its seconds and returns its answer.
 * The player is built on the same coordinator, metadata handler and history that the fixture
 * keeps, so their records can be inspected directly. Steps have to be queued before the call that
 * is to use them, because a call takes its step before it sleeps.
 */
#pragma once
// A player with the real recognition coordinator, in virtual time, with a
// scripted recognition provider and recording fakes for the metadata intake
// and the song history.

#include "Tavelo/model/SameSong.h"
#include "Tavelo/recognition/ShazamCoordinator.h"
#include "tests/Tavelo/playback/PlaybackTestHarness.h"

#include <deque>
#include <map>

namespace tavelo::testing {

using namespace std::chrono_literals;

// The cast drops whatever is finer than one tick of rt::Duration, rounding toward zero.
inline rt::Duration secs(double s) {
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
}

// Pass std::nullopt as the offset for a match without a position. The ISRC is the same for every
// song, so tests must tell songs apart by artist and title. The title enters both URLs unescaped.
inline RecognitionResult song(const std::string& artist, const std::string& title,
                              std::optional<double> offset = 60) {
    RecognitionResult r;
    r.artist = artist;
    r.title = title;
    r.artworkURL = "http://127.0.0.1:9/art/" + title + ".png";
    r.webURL = "https://example.org/song/" + title;
    r.isrc = "USABC2400001";
    r.matchOffset = offset;
    return r;
}

// Answers provider calls from a script: each step listens for its seconds of
// virtual time, then answers. An empty script listens 10 s and finds nothing.
class ScriptedProvider {
public:
    // A default step is also what a call gets from an empty script: ten seconds, then an answer
    // with neither a result nor an error.
    struct Step {
        double listen = 10;
        RecognitionAnswer answer;
    };
    struct Call {
        std::string source;
        double at;
    };
    std::deque<Step> script;
    std::vector<Call> calls;
    double now = 0;  // set by the test: seconds of virtual time
    // Without a clock every call is recorded at 0; the fixture's constructor connects it to
    // virtual time.
    std::function<double()> clock;

    // The answer's first part is the result and its second the error text. A match fills the
    // first, a failure the second, and a miss neither.
    void match(const RecognitionResult& r, double listen = 5) { script.push_back({listen, {r, std::nullopt}}); }
    void miss(double listen = 10) { script.push_back({listen, {}}); }
    void fail(const std::string& why, double listen = 1) { script.push_back({listen, {std::nullopt, why}}); }

    // The returned function holds a plain pointer to this provider, so the provider must outlive
    // every use of it. The string argument is ignored, and calls are told apart by source alone.
    RecognitionProvider hook() {
        return [this](std::string, RecognitionRequestSource source) { return run(source); };
    }

private:
    rt::Async<RecognitionAnswer> run(RecognitionRequestSource source) {
        calls.push_back({rawValue(source), clock ? clock() : 0});
        Step step;
        // The step is copied out and removed before the coroutine suspends, so a second call that
        // starts during the sleep gets the next step and not the same one.
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        co_await rt::sleepContinuous(secs(step.listen));
        co_return step.answer;
    }
};

class FakeHistory : public SongHistoryRecording {
public:
    std::vector<SongHistoryInsertion> entries;
    std::map<Uuid, std::pair<std::string, std::string>> last;
    void setProviders(Providers) override {}
    void setModelContext(std::any) override {}
    bool hasModelContext() const override { return true; }
    void loadLastSavedSongs() override {}
    // Remembers only the latest song of each station id. For one station the songs A, A, B, A
    // answer true, false, true, true; a repeat leaves the stored spelling as it was.
    bool markSongIfNew(const Uuid& id, const std::string& artist, const std::string& title) override {
        auto it = last.find(id);
        if (it != last.end() && isSameSong(it->second.first, it->second.second, artist, title)) return false;
        last[id] = {artist, title};
        return true;
    }
    // Leaves no trace, so `entries` shows only what arrives through insertEntry.
    void record(const MusicLookupResult&, const Station&) override {}
    void insertEntry(SongHistoryInsertion entry) override { entries.push_back(std::move(entry)); }
    void pruneIfDue() override {}
    bool shouldRecord(const std::string&, const std::string&, const std::string&) const override { return true; }
};

class RecordingMetadataHandler : public NoMetadataHandler {
public:
    std::vector<std::string> calls;
    bool heldBack = false;  // what replayDeferredStreamMetadata answers
    void snapshotNowPlayingForOverlay() override { calls.push_back("snapshot"); }
    bool replayDeferredStreamMetadata() override {
        calls.push_back("replay");
        return heldBack;
    }
};

class RecognitionTest : public PlaybackTest {
protected:
    RecognitionTest() {
        // The settings store is shared, so both keys are put into a known state: history on, and
        // the Wi-Fi restriction back to its default.
        foundation::SettingsStore::standard().set(settingsKey::songHistoryEnabled, foundation::Value(true));
        foundation::SettingsStore::standard().remove(settingsKey::autoShazamWifiOnly);
        provider.clock = [this] { return vt.elapsedSeconds(); };
        coordinator->setRecognitionProvider(provider.hook());
        PlayerDependencies deps;
        deps.recentStations = &recent;
        deps.shazamCoordinator = coordinator;
        deps.metadataHandler = metadata;
        deps.historyRecorder = history;
        player = PlayerViewModel::create(engine, nullptr, defaults(), deps);
        player->addNowPlayingObserver(engine);
    }

    // Plays `station` audibly, in the playing phase.
    void playStation(const Station& station) {
        player->play(station, false);
        // The phase is set by hand after play(), so tests need not script the engine's way to
        // playing. Draining the queue last lets the work started by both steps finish before the
        // test goes on.
        player->playbackPhaseCoordinator().setPhase(PlaybackPhase::playing);
        vt.runUntilIdle();
    }
    // A station whose stream URL is usable whatever its name.
    static Station station(const std::string& name) { return makeStation(name, "http://127.0.0.1:9/stream"); }
    static Station autoStation(const std::string& name) {
        Station s = station(name);
        s.autoShazam = true;
        return s;
    }
    // Times are virtual seconds in the order of the calls. An empty source selects all of them;
    // otherwise it must equal the text that rawValue() gives.
    std::vector<double> callTimes(const std::string& source = "") const {
        std::vector<double> out;
        for (const auto& c : provider.calls) {
            if (source.empty() || c.source == source) out.push_back(c.at);
        }
        return out;
    }

    ScriptedProvider provider;
    std::shared_ptr<ShazamCoordinator> coordinator = ShazamCoordinator::create();
    std::shared_ptr<RecordingMetadataHandler> metadata = std::make_shared<RecordingMetadataHandler>();
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
};

}  // namespace tavelo::testing
