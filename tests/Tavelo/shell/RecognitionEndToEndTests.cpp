// The built program recognises songs from a local Icecast or HLS window: a
// favorite station with automatic recognition (or a request over D-Bus) plays a
// catalogued song, and the program names it on the desktop's media controls
// (playerctl on a private bus); an uncatalogued song is never named.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Tavelo/history/HistoryJournalFormat.h"
#include "Platform/store/Database.h"
#include "Platform/recognition/SongCatalog.h"
#include "Tavelo/model/Station.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HlsRig.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/PulseAudioRig.h"
#include "tests/support/SongSynth.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecognitionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
        TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
        fs::create_directories(dir);
        // Each test starts with the custom engine and an empty history.
        foundation::SettingsStore::standard().set("useExperimentalEngine", foundation::Value(true));
        const fs::path history = foundation::appdirs::applicationSupportDirectory() / "SongHistory.store";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(history.string() + suffix);
        // The history's journals in the cloud folder would bring earlier songs back.
        fs::remove_all(foundation::appdirs::defaultCloudStoreDirectory() / historyjournal::kFolderName);
        // The catalog knows song 5 only.
        const SynthSong known = synthesizeSong(5);
        std::string error;
        ASSERT_TRUE(recognition::writeSongCatalog(recognition::defaultCatalogPath(),
                                                  {catalogEntry(known, "Catalogued Song")}, &error))
            << error;
        ASSERT_TRUE(writeWav((dir / "known.wav").string(), known));
        ASSERT_TRUE(writeWav((dir / "unknown.wav").string(), synthesizeSong(66)));
        // The song's cover, served on loopback for the history thumbnail.
        const fs::path cover = dir / "cover.png";
        ASSERT_EQ(runChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=red:s=200x200", "-frames:v", "1", cover.string()}),
                  0);
        artwork.route("/cover.png", LoopbackHttpServer::Reply::text(fileText(cover), "image/png"));
    }

    recognition::CatalogSong catalogEntry(const SynthSong& song, const std::string& title) {
        recognition::CatalogSong entry;
        entry.title = title;
        entry.artist = "Synth Band";
        entry.webURL = "https://example.org/catalogued";
        entry.artworkURL = artwork.url("/cover.png");
        entry.duration = song.seconds();
        entry.fingerprint = *recognition::fingerprintPcm(song.samples.data(), song.samples.size() / 2, 44100, 2);
        return entry;
    }

    // A favorite on `url` (automatic recognition on unless `autoShazam` is false),
    // played through a link.
    std::unique_ptr<ProgramProcess> playFavorite(const std::string& name, const std::string& url, const fs::path& log,
                                                 std::vector<std::pair<std::string, std::string>> env = {},
                                                 bool autoShazam = true) {
        Station station;
        station.name = name;
        station.streamURL = url;
        station.autoShazam = autoShazam;
        const std::string encoded = Station::encodeList({station});
        auto& settings = foundation::SettingsStore::standard();
        settings.set("favorites_v1", foundation::Data(encoded.begin(), encoded.end()));
        settings.flush();
        env.emplace_back("TAVELO_AUDIO_SINK", "wav:" + (dir / (name + ".wav")).string());
        return std::make_unique<ProgramProcess>(
            TAVELO_PROGRAM, std::vector<std::string>{"tavelo://play?name=" + name + "&url=" + station.streamURL}, log, env);
    }
    // TERM ends the program; if not, its log and its threads' stacks say where it stays.
    static ::testing::AssertionResult endsAfterTerm(ProgramProcess& program, const fs::path& log) {
        program.signal(SIGTERM);
        if (program.waitForExit(test::kExitBound) >= 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the program did not end within " << kExitBound.count() << " s of TERM; its log:\n"
                                             << fileText(log) << "\nits threads:\n" << program.threadStacks();
    }
    std::string title() { return bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:title"}).output; }
    // Whether the program's WAV capture `capture` holds a second of audio within a
    // minute, as any step of a program on the desktop: a sanitizer build's start
    // alone took over 20 s on a loaded machine.
    static bool playsAudio(const fs::path& capture) {
        return waitFor([&] {
            std::error_code error;
            const auto size = fs::file_size(capture, error);
            return !error && size > 200000;
        });
    }
    // The desktop's "Recognize Song" intent over the bus; its reply.
    std::string recognizeSong() {
        return bus.run({"gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                        "/app/tavelo/Tavelo", "--method", "app.tavelo.Tavelo.Intents.RecognizeSong"},
                       25s)
            .output;
    }

    // The recognised songs in the history: "artist / title shazamed=… url=… thumbnail=…".
    static std::vector<std::string> historyRows() {
        store::OpenOptions options;
        options.readOnly = true;
        options.busyTimeoutMs = 1000;
        const fs::path file = foundation::appdirs::applicationSupportDirectory() / "SongHistory.store";
        auto db = store::Database::open(file.string(), options);
        std::vector<std::string> rows;
        if (!db) return rows;
        auto s = db->prepare("SELECT artist, title, shazamed, shazamURL, length(thumbnail) > 0 FROM SongHistoryEntry ORDER BY id");
        while (s.valid() && s.next()) {
            rows.push_back(s.text(0) + " / " + s.text(1) + " shazamed=" + std::to_string(s.int64(2)) +
                           " url=" + s.text(3) + " thumbnail=" + std::to_string(s.int64(4)));
        }
        return rows;
    }

    // Each request for `path` on the HLS server: its client and range.
    static std::string whoFetched(HlsRig& hls, const std::string& path) {
        std::string text = path + " fetched by:";
        for (const auto& r : hls.server().requestsFor(path))
            text += "\n  " + r.header("User-Agent").value_or("?") + " range=" + r.header("Range").value_or("-");
        return text + "\n";
    }

    PrivateSessionBus bus;
    IcecastRig rig;
    LoopbackHttpServer artwork;
    fs::path dir = fs::path(std::getenv("HOME")) / "recognition-e2e";
};

TEST_F(RecognitionEndToEnd, TheCustomEngineNamesACataloguedSongOnTheMediaControls) {
    ASSERT_TRUE(rig.feedFile("/known.mp3", (dir / "known.wav").string()));
    ASSERT_TRUE(rig.waitForMount("/known.mp3"));
    const fs::path log = dir / "known.log";
    auto program = playFavorite("Known", rig.url("/known.mp3"), log);
    EXPECT_TRUE(waitUntil([&] { return title() == "Catalogued Song\n"; }, 60s, 200ms)) << title() << fileText(log);
    EXPECT_EQ(bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:artist"}).output, "Synth Band\n");
    const std::string output = fileText(log);
    EXPECT_NE(output.find("Recognition path source=auto path=tap engine=ExperimentalEnginePlayer"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Recognition tap pcm source=auto format="), std::string::npos);
    EXPECT_NE(output.find("Match: Catalogued Song by Synth Band"), std::string::npos);
    // Recorded once, as recognised, with its link and a thumbnail of the loopback cover.
    const std::vector<std::string> recorded{
        "Synth Band / Catalogued Song shazamed=1 url=https://example.org/catalogued thumbnail=1"};
    EXPECT_TRUE(waitUntil([&] { return historyRows() == recorded; }, 15s, 200ms))
        << (historyRows().empty() ? "none" : historyRows()[0]);
    EXPECT_TRUE(endsAfterTerm(*program, log));
}

// The system-player engine has no audio to give: a second connection to the
// station (Icecast mount or HLS window) is decoded, and let go after the match.
TEST_F(RecognitionEndToEnd, TheSystemPlayerEngineNamesTheSongFromASecondConnection) {
    PulseAudioRig pulse;
    TAVELO_REQUIRE_PEER(pulse.started(), "PulseAudio", pulse.failure());
    foundation::SettingsStore::standard().set("useExperimentalEngine", foundation::Value(false));
    ASSERT_TRUE(rig.feedFile("/known.mp3", (dir / "known.wav").string()));
    HlsRig hls(HlsRig::Segments::mpegts, (dir / "known.wav").string());
    ASSERT_TRUE(rig.waitForMount("/known.mp3"));
    ASSERT_TRUE(hls.waitForSegments(2)) << hls.failure();
    // Each newer segment of the window is fetched once: by the player alone.
    std::string later;
    const auto hlsPlayerAlone = [&] {
        const auto since = hls.listedSegments();
        // The first segment listed after the match.
        const bool listed = waitUntil([&] {
            const auto now = hls.listedSegments();
            if (now.empty() || since.empty() || now.back() == since.back()) return false;
            later = now.back();
            return true;
        }, 30s, 100ms);
        // The player fetched it and the one after: a second reader still running
        // would have fetched it by then too.
        const bool passed = listed && waitUntil([&] {
            const auto now = hls.listedSegments();
            const auto at = std::find(now.begin(), now.end(), later);
            if (at == now.end() || at + 1 == now.end()) return false;
            return !hls.server().requestsFor("/live/" + later).empty() &&
                   !hls.server().requestsFor("/live/" + *(at + 1)).empty();
        }, 30s, 100ms);
        return passed && hls.server().requestsFor("/live/" + later).size() == 1;
    };
    struct Case {
        std::string name, url;
        std::function<bool()> playerAlone;
    };
    const std::vector<Case> cases{
        {"Icecast", rig.url("/known.mp3"), [&] { return waitUntil([&] { return rig.listeners("/known.mp3") == 1; }, 10s); }},
        {"Window", hls.playlistURL(), hlsPlayerAlone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir / (c.name + ".log");
        auto program = playFavorite(c.name, c.url, log, {{"PULSE_SERVER", pulse.server()}});
        EXPECT_TRUE(waitUntil([&] { return title() == "Catalogued Song\n"; }, 60s, 200ms)) << title() << fileText(log);
        const std::string output = fileText(log);
        EXPECT_NE(output.find("Recognition path source=auto path=stream engine=AudioPlayerMac"), std::string::npos)
            << output;
        EXPECT_NE(output.find("Recognition stream pcm source=auto"), std::string::npos);
        EXPECT_TRUE(c.playerAlone()) << whoFetched(hls, "/live/" + later) << fileText(log);
        EXPECT_TRUE(endsAfterTerm(*program, log));
    }
}

// A station moving from one catalogued song to the next records each once, in
// turn. The stream holds the first song's last 40 s, so its match comes with a
// late offset and the next attempt after a wait of 30 to 42 s, in the second
// song. Forty seconds leave room for a late start and for a first attempt that
// found nothing within its 10 s (a busy machine): the next one, 10 s later,
// still hears the first song.
TEST_F(RecognitionEndToEnd, AnAutomaticStationRecordsEachSongOnceInTurn) {
    SynthOptions longSong;
    longSong.seconds = 200;
    const SynthSong first = synthesizeSong(7, longSong);
    const SynthSong second = synthesizeSong(8);
    std::string error;
    ASSERT_TRUE(recognition::writeSongCatalog(recognition::defaultCatalogPath(),
                                              {catalogEntry(first, "First Song"), catalogEntry(second, "Second Song")},
                                              &error))
        << error;
    SynthSong stream;
    stream.samples.assign(first.samples.end() - 40 * 44100 * 2, first.samples.end());
    stream.samples.insert(stream.samples.end(), second.samples.begin(), second.samples.end());
    ASSERT_TRUE(writeWav((dir / "turn.wav").string(), stream));
    ASSERT_TRUE(rig.feedFile("/turn.mp3", (dir / "turn.wav").string()));
    ASSERT_TRUE(rig.waitForMount("/turn.mp3"));
    const fs::path log = dir / "turn.log";
    auto program = playFavorite("Turn", rig.url("/turn.mp3"), log);
    const std::vector<std::string> recorded{
        "Synth Band / First Song shazamed=1 url=https://example.org/catalogued thumbnail=1",
        "Synth Band / Second Song shazamed=1 url=https://example.org/catalogued thumbnail=1"};
    EXPECT_TRUE(waitUntil([&] { return historyRows().size() >= 2; }, 120s, 500ms)) << fileText(log);
    EXPECT_EQ(historyRows(), recorded) << fileText(log);
    EXPECT_EQ(title(), "Second Song\n");
    EXPECT_TRUE(endsAfterTerm(*program, log));
}

// Without a song catalog nothing can ever be named: a request over D-Bus ends
// at once as "not available", without listening, instead of as an unknown song.
TEST_F(RecognitionEndToEnd, WithoutASongCatalogARequestEndsAtOnceAsNotAvailable) {
    fs::remove(recognition::defaultCatalogPath());
    ASSERT_TRUE(rig.feedFile("/song.mp3", (dir / "known.wav").string()));
    ASSERT_TRUE(rig.waitForMount("/song.mp3"));
    const fs::path log = dir / "uncatalogued.log";
    auto program = playFavorite("Uncatalogued", rig.url("/song.mp3"), log, {}, false);
    const fs::path capture = dir / "Uncatalogued.wav";
    ASSERT_TRUE(playsAudio(capture)) << fileText(log);
    EXPECT_EQ(recognizeSong(), "('No match', 'Recognition is not available')\n") << fileText(log);
    const std::string output = fileText(log);
    EXPECT_NE(output.find("Recognition failed source=shortcut station=Uncatalogued: provider unavailable"),
              std::string::npos) << output;
    EXPECT_EQ(output.find("Recognition path source=shortcut"), std::string::npos);  // nothing listened
    EXPECT_TRUE(endsAfterTerm(*program, log));
}

// A request over D-Bus (the desktop's "Recognize Song" intent) answers within
// its 15 s: a catalogued song is shown and recorded; an uncatalogued one gets
// "No match found" and nothing is named or recorded.
TEST_F(RecognitionEndToEnd, ARequestOverDBusNamesTheSongOrAnswersNoMatch) {
    struct Case {
        std::string song, reply;
        std::vector<std::string> recorded;
    };
    const std::vector<Case> cases{
        // The unknown song first: its history must stay empty.
        {"unknown", "('No match', 'No match found')", {}},
        {"known", "Catalogued Song \u2014 Synth Band",
         {"Synth Band / Catalogued Song shazamed=1 url=https://example.org/catalogued thumbnail=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.song);
        ASSERT_TRUE(rig.feedFile("/" + c.song + ".mp3", (dir / (c.song + ".wav")).string()));
        ASSERT_TRUE(rig.waitForMount("/" + c.song + ".mp3"));
        const fs::path log = dir / (c.song + ".log");
        // Named apart from the song's file: the program's WAV capture must not overwrite it.
        auto program = playFavorite("Asked-" + c.song, rig.url("/" + c.song + ".mp3"), log, {}, false);
        // A request is taken only once audio plays: the capture has a second of it.
        const fs::path capture = dir / ("Asked-" + c.song + ".wav");
        ASSERT_TRUE(playsAudio(capture)) << fileText(log);
        const std::string reply = recognizeSong();
        EXPECT_NE(reply.find(c.reply), std::string::npos) << reply << fileText(log);
        const std::string output = fileText(log);
        if (c.recorded.empty()) {
            EXPECT_NE(output.find("Recognition no match source=shortcut"), std::string::npos) << output;
            EXPECT_NE(output.find("Recognition timeout source=shortcut path=tap"), std::string::npos);
            EXPECT_EQ(output.find("Match: "), std::string::npos);
            EXPECT_NE(title(), "Catalogued Song\n");
            EXPECT_TRUE(historyRows().empty());
        } else {
            EXPECT_EQ(title(), "Catalogued Song\n");
            EXPECT_TRUE(waitUntil([&] { return historyRows() == c.recorded; }, 10s, 200ms));
        }
        EXPECT_TRUE(endsAfterTerm(*program, log));
    }
}

}  // namespace
}  // namespace tavelo::test
