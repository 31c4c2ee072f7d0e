// The built program recognises songs from a local Icecast: a favorite station
// with automatic recognition plays a catalogued song, and the program names it
// on the desktop's media controls (playerctl on a private bus); an
// uncatalogued song is never named.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/store/Database.h"
#include "Platform/recognition/SongCatalog.h"
#include "Tavelo/model/Station.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/PulseAudioRig.h"
#include "tests/support/SongSynth.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        // The catalog knows song 5 only.
        const SynthSong known = synthesizeSong(5);
        recognition::CatalogSong entry;
        entry.title = "Catalogued Song";
        entry.artist = "Synth Band";
        entry.webURL = "https://example.org/catalogued";
        entry.artworkURL = artwork.url("/cover.png");
        entry.duration = known.seconds();
        entry.fingerprint = *recognition::fingerprintPcm(known.samples.data(), known.samples.size() / 2, 44100, 2);
        std::string error;
        ASSERT_TRUE(recognition::writeSongCatalog(recognition::defaultCatalogPath(), {entry}, &error)) << error;
        ASSERT_TRUE(writeWav((dir / "known.wav").string(), known));
        ASSERT_TRUE(writeWav((dir / "unknown.wav").string(), synthesizeSong(66)));
        // The song's cover, served on loopback for the history thumbnail.
        const fs::path cover = dir / "cover.png";
        ASSERT_EQ(runChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=red:s=200x200", "-frames:v", "1", cover.string()}),
                  0);
        artwork.route("/cover.png", LoopbackHttpServer::Reply::text(fileText(cover), "image/png"));
    }

    // A favorite with automatic recognition on `mount`, played through a link.
    std::unique_ptr<ProgramProcess> playFavorite(const std::string& name, const std::string& mount, const fs::path& log,
                                                 std::vector<std::pair<std::string, std::string>> env = {}) {
        Station station;
        station.name = name;
        station.streamURL = rig.url(mount);
        station.autoShazam = true;
        const std::string encoded = Station::encodeList({station});
        auto& settings = foundation::SettingsStore::standard();
        settings.set("favorites_v1", foundation::Data(encoded.begin(), encoded.end()));
        settings.flush();
        env.emplace_back("TAVELO_AUDIO_SINK", "wav:" + (dir / (name + ".wav")).string());
        return std::make_unique<ProgramProcess>(
            TAVELO_PROGRAM, std::vector<std::string>{"tavelo://play?name=" + name + "&url=" + station.streamURL}, log, env);
    }
    std::string title() { return bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:title"}).output; }

    // The recognised songs in the history: "artist / title shazamed=… url=… thumbnail=…".
    static std::vector<std::string> historyRows() {
        store::OpenOptions options;
        options.readOnly = true;
        options.busyTimeoutMs = 1000;
        const fs::path file = foundation::appdirs::applicationSupportDirectory() / "SongHistory.store";
        auto db = store::Database::open(file.string(), options);
        std::vector<std::string> rows;
        if (!db) return rows;
        auto s = db->prepare("SELECT artist, title, shazamed, shazamURL, length(thumbnail) > 0 FROM SongHistoryEntry");
        while (s.valid() && s.next()) {
            rows.push_back(s.text(0) + " / " + s.text(1) + " shazamed=" + std::to_string(s.int64(2)) +
                           " url=" + s.text(3) + " thumbnail=" + std::to_string(s.int64(4)));
        }
        return rows;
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
    auto program = playFavorite("Known", "/known.mp3", log);
    EXPECT_TRUE(waitUntil([&] { return title() == "Catalogued Song\n"; }, 40s, 200ms)) << title() << fileText(log);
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
    program->signal(SIGTERM);
    EXPECT_GE(program->waitForExit(15s), 0);
}

// The system-player engine has no audio to give: a second connection to the
// station is decoded, and let go after the match.
TEST_F(RecognitionEndToEnd, TheSystemPlayerEngineNamesTheSongFromASecondConnection) {
    PulseAudioRig pulse;
    TAVELO_REQUIRE_PEER(pulse.started(), "PulseAudio", pulse.failure());
    ASSERT_TRUE(rig.feedFile("/known.mp3", (dir / "known.wav").string()));
    ASSERT_TRUE(rig.waitForMount("/known.mp3"));
    foundation::SettingsStore::standard().set("useExperimentalEngine", foundation::Value(false));
    const fs::path log = dir / "system.log";
    auto program = playFavorite("System", "/known.mp3", log, {{"PULSE_SERVER", pulse.server()}});
    EXPECT_TRUE(waitUntil([&] { return title() == "Catalogued Song\n"; }, 40s, 200ms)) << title() << fileText(log);
    const std::string output = fileText(log);
    EXPECT_NE(output.find("Recognition path source=auto path=stream engine=AudioPlayerMac"), std::string::npos) << output;
    EXPECT_NE(output.find("Recognition stream pcm source=auto"), std::string::npos);
    // One listener is left: the player's own.
    EXPECT_TRUE(waitUntil([&] { return rig.listeners("/known.mp3") == 1; }, 10s)) << rig.listeners("/known.mp3");
    program->signal(SIGTERM);
    EXPECT_GE(program->waitForExit(15s), 0);
}

TEST_F(RecognitionEndToEnd, AnUncataloguedSongIsNeverNamed) {
    ASSERT_TRUE(rig.feedFile("/unknown.mp3", (dir / "unknown.wav").string()));
    ASSERT_TRUE(rig.waitForMount("/unknown.mp3"));
    const fs::path log = dir / "unknown.log";
    auto program = playFavorite("Unknown", "/unknown.mp3", log);
    EXPECT_TRUE(waitUntil([&] { return fileText(log).find("Recognition timeout source=auto path=tap") != std::string::npos; },
                          40s, 200ms))
        << fileText(log);
    const std::string output = fileText(log);
    EXPECT_NE(output.find("Recognition no-match source=auto path=tap n=1"), std::string::npos) << output;
    EXPECT_EQ(output.find("Match: "), std::string::npos);
    EXPECT_NE(title(), "Catalogued Song\n");
    EXPECT_TRUE(historyRows().empty());
    program->signal(SIGTERM);
    EXPECT_GE(program->waitForExit(15s), 0);
}

}  // namespace
}  // namespace tavelo::test
