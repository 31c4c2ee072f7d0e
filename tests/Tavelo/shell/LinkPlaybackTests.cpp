// The built program, without a display, on a private session bus: a "tavelo"
// link on its command line plays from a local Icecast, and a second start with
// another link switches the running instance and exits.

#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/store/Database.h"
#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/IcecastRig.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ToneAnalysis.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LinkPlayback, PlaysALinkWithoutDisplayAndASecondStartSwitchesTheRunningInstance) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    // The two streams differ only in pitch here, 440 Hz against 880 Hz, so the tone in the capture
    // tells which link is playing.
    ASSERT_TRUE(rig.feedMp3("/tone.mp3", 440));
    ASSERT_TRUE(rig.feedMp3("/other.mp3", 880));
    ASSERT_TRUE(rig.waitForMount("/tone.mp3"));
    // Both mounts must be up before the program starts, because the second link is opened later
    // without another check of its stream.
    ASSERT_TRUE(rig.waitForMount("/other.mp3"));

    const fs::path dir = fs::path(std::getenv("HOME")) / "link-playback";
    fs::create_directories(dir);
    const fs::path wav = dir / "capture.wav";
    // Both starts get this same environment, so they share one capture path, while each has a log
    // of its own.
    const std::vector<std::pair<std::string, std::string>> env{{"TAVELO_AUDIO_SINK", "wav:" + wav.string()}};

    ProgramProcess first(TAVELO_PROGRAM, {"tavelo://play?name=Rig&url=" + rig.url("/tone.mp3")}, dir / "first.log", env);
    // A tone between 435 and 445 Hz passes, so 880 Hz cannot be taken for this stream. The file is
    // measured again on each poll, since the program is still writing it.
    ASSERT_TRUE(waitFor([&] { return std::abs(capturedTone(wav) - 440) < 5; }, 30s))
        << "tone " << capturedTone(wav) << "\n" << fileText(dir / "first.log");
    // One connection: the network path the engine learns as the program starts is no
    // reason to play the link a second time (dropping the connection just opened).
    const std::string started = fileText(dir / "first.log");
    const std::string play = "Tavelo engine play station=Rig";
    // This has to hold before the next check: that one computes its start from the position found
    // here.
    ASSERT_NE(started.find(play), std::string::npos) << started;
    // The second search begins just past the first match, so npos means the line occurs exactly
    // once in the log as read above.
    EXPECT_EQ(started.find(play, started.find(play) + play.size()), std::string::npos) << started;
    // Shown on the desktop's media controls.
    EXPECT_TRUE(waitFor(
        [&] { return bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:title"}).output == "Rig\n"; }, 10s))
        << bus.run({"playerctl", "-p", "tavelo", "metadata"}).output;

    // The first program is still running here, and the checks below depend on that: the second
    // start should find it and pass its link on.
    ProgramProcess second(TAVELO_PROGRAM, {"tavelo://play?name=Other&url=" + rig.url("/other.mp3")}, dir / "second.log", env);
    const int secondStatus = second.waitForExit(test::kExitBound);
    // WEXITSTATUS has a meaning only after a normal exit, so an end by signal stops the test here
    // and shows the log.
    ASSERT_TRUE(WIFEXITED(secondStatus)) << fileText(dir / "second.log");
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
    // The session line is what a full start logs. Its absence shows that this process left without
    // opening a session of its own.
    EXPECT_EQ(fileText(dir / "second.log").find("App session started"), std::string::npos);

    // The second process has already exited, so a capture that now reads between 875 and 885 Hz
    // comes from the first one.
    EXPECT_TRUE(waitFor([&] { return std::abs(capturedTone(wav) - 880) < 5; }, 30s))
        << "tone " << capturedTone(wav) << "\n" << fileText(dir / "first.log");
    EXPECT_TRUE(waitFor(
        [&] { return bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:title"}).output == "Other\n"; }, 10s));

    // The running instance must still end normally on TERM after it took over a link from another
    // process.
    first.signal(SIGTERM);
    const int firstStatus = first.waitForExit(test::kExitBound);
    ASSERT_TRUE(WIFEXITED(firstStatus)) << fileText(dir / "first.log");
    EXPECT_EQ(WEXITSTATUS(firstStatus), 0);
}

TEST(LinkPlayback, StartsWithAnUnwritableDataFolderAndKeepsTheHistoryInMemory) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const fs::path dir = fs::path(std::getenv("HOME")) / "unwritable-data";
    fs::create_directories(dir);
    // A file where the data folder should be: nothing can be created under it, even by root.
    const fs::path blocker = dir / "data-home";
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // program starts.
    std::ofstream(blocker) << "x";
    const fs::path log = dir / "program.log";
    ProgramProcess program(TAVELO_PROGRAM, {}, log, {{"XDG_DATA_HOME", blocker.string()}});
    // The log is read for the checks only after this wait.
    ASSERT_TRUE(cameUp(log))
        << fileText(log);
    const std::string output = fileText(log);
    // The failure has to be logged, and the session line below must be there as well: the fallback
    // does not stop the start.
    EXPECT_NE(output.find("SwiftData history container failed, falling back to in-memory history: "), std::string::npos)
        << output;
    EXPECT_NE(output.find("App session started version="), std::string::npos);
    program.signal(SIGTERM);
    const int status = program.waitForExit(test::kExitBound);
    ASSERT_TRUE(WIFEXITED(status)) << fileText(log);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The titles the history holds, oldest first ("artist / title @ station").
std::vector<std::string> linkHistoryRows(const fs::path& file) {
    store::OpenOptions options;
    // Read-only, because the program has the same store open while the test polls it.
    options.readOnly = true;
    // A lock held by the writing program is waited out for up to a second.
    options.busyTimeoutMs = 1000;
    auto db = store::Database::open(file.string(), options);
    std::vector<std::string> rows;
    // A store that cannot be opened yet counts as an empty history, so a caller can start polling
    // before the program has created it.
    if (!db) return rows;
    auto s = db->prepare("SELECT artist, title, stationName FROM SongHistoryEntry ORDER BY id");
    while (s.valid() && s.next()) rows.push_back(s.text(0) + " / " + s.text(1) + " @ " + s.text(2));
    return rows;
}

TEST(LinkPlayback, EachSongOfTheStreamIsRecordedOnceInTheHistory) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/songs.mp3", 440));
    ASSERT_TRUE(rig.waitForMount("/songs.mp3"));
    // The title is set once the mount exists and before the program connects, so the first song is
    // already named when playback starts.
    ASSERT_TRUE(rig.setStreamTitle("/songs.mp3", "First Artist - First Song"));

    const fs::path dir = fs::path(std::getenv("HOME")) / "history-recording";
    fs::create_directories(dir);
    // The program and this test agree on the folders; song lookups are off.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    {
        // The path is asked for only after both variables are set, so it lies in this test's
        // config folder.
        foundation::SettingsStore settings(foundation::appdirs::settingsFile());
        settings.set("appleMusicLookup", foundation::Value(false));
        // Another process reads this setting, so it has to be on disk before the program starts.
        ASSERT_TRUE(settings.flush());
    }
    const fs::path store = foundation::appdirs::applicationSupportDirectory() / "SongHistory.store";
    const fs::path log = dir / "program.log";
    ProgramProcess program(TAVELO_PROGRAM, {"tavelo://play?name=Rig&url=" + rig.url("/songs.mp3")}, log,
                           {{"TAVELO_AUDIO_SINK", "wav:" + (dir / "capture.wav").string()}});

    // The stream title "First Artist - First Song" is expected to be stored split into artist and
    // title, with the station taken from the link's name.
    const std::vector<std::string> first{"First Artist / First Song @ Rig"};
    // The whole list is compared, so a duplicate row would keep this from matching.
    ASSERT_TRUE(waitFor([&] { return linkHistoryRows(store) == first; }, 30s)) << fileText(log);
    ASSERT_TRUE(rig.setStreamTitle("/songs.mp3", "Second Artist - Second Song"));
    const std::vector<std::string> both{"First Artist / First Song @ Rig", "Second Artist / Second Song @ Rig"};
    ASSERT_TRUE(waitFor([&] { return linkHistoryRows(store) == both; }, 30s)) << fileText(log);
    // The title keeps coming with the stream; it is not written again.
    std::this_thread::sleep_for(3s);

    program.signal(SIGTERM);
    const int status = program.waitForExit(test::kExitBound);
    ASSERT_TRUE(WIFEXITED(status)) << fileText(log);
    // Read after the program has ended, so a row added during the pause or at shutdown would show
    // up as well.
    EXPECT_EQ(linkHistoryRows(store), both);
}

}  // namespace
}  // namespace tavelo::test
