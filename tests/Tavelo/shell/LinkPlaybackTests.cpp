// The built program, without a display, on a private session bus: a "tavelo"
// link on its command line plays from a local Icecast, and a second start with
// another link switches the running instance and exits.

#include "tests/support/PeerRequirement.h"
#include "tests/support/IcecastRig.h"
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

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    return test::waitUntil(condition, bound, 50ms);
}

// The tone of the last second of a float WAV capture; 0 while there is too little.
double capturedTone(const fs::path& wav) {
    const std::string bytes = fileText(wav);
    constexpr std::size_t header = 44;
    if (bytes.size() < header) return 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    if (channels == 0 || rate == 0) return 0;
    const std::size_t frames = (bytes.size() - header) / (4u * channels);
    if (frames < rate) return 0;
    std::vector<float> samples(std::size_t(rate) * channels);
    std::memcpy(samples.data(), bytes.data() + header + (frames - rate) * 4u * channels, samples.size() * 4);
    return toneFrequency(samples, channels, rate);
}

TEST(LinkPlayback, PlaysALinkWithoutDisplayAndASecondStartSwitchesTheRunningInstance) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    IcecastRig rig;
    TAVELO_REQUIRE_PEER(rig.started(), "Icecast", rig.failure());
    ASSERT_TRUE(rig.feedMp3("/tone.mp3", 440));
    ASSERT_TRUE(rig.feedMp3("/other.mp3", 880));
    ASSERT_TRUE(rig.waitForMount("/tone.mp3"));
    ASSERT_TRUE(rig.waitForMount("/other.mp3"));

    const fs::path dir = fs::path(std::getenv("HOME")) / "link-playback";
    fs::create_directories(dir);
    const fs::path wav = dir / "capture.wav";
    const std::vector<std::pair<std::string, std::string>> env{{"TAVELO_AUDIO_SINK", "wav:" + wav.string()}};

    ProgramProcess first(TAVELO_PROGRAM, {"tavelo://play?name=Rig&url=" + rig.url("/tone.mp3")}, dir / "first.log", env);
    ASSERT_TRUE(waitFor([&] { return std::abs(capturedTone(wav) - 440) < 5; }, 30s))
        << "tone " << capturedTone(wav) << "\n" << fileText(dir / "first.log");
    // Shown on the desktop's media controls.
    EXPECT_TRUE(waitFor(
        [&] { return bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:title"}).output == "Rig\n"; }, 10s))
        << bus.run({"playerctl", "-p", "tavelo", "metadata"}).output;

    ProgramProcess second(TAVELO_PROGRAM, {"tavelo://play?name=Other&url=" + rig.url("/other.mp3")}, dir / "second.log", env);
    const int secondStatus = second.waitForExit(15s);
    ASSERT_TRUE(WIFEXITED(secondStatus)) << fileText(dir / "second.log");
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
    EXPECT_EQ(fileText(dir / "second.log").find("App session started"), std::string::npos);

    EXPECT_TRUE(waitFor([&] { return std::abs(capturedTone(wav) - 880) < 5; }, 30s))
        << "tone " << capturedTone(wav) << "\n" << fileText(dir / "first.log");
    EXPECT_TRUE(waitFor(
        [&] { return bus.run({"playerctl", "-p", "tavelo", "metadata", "xesam:title"}).output == "Other\n"; }, 10s));

    first.signal(SIGTERM);
    const int firstStatus = first.waitForExit(15s);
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
    std::ofstream(blocker) << "x";
    const fs::path log = dir / "program.log";
    ProgramProcess program(TAVELO_PROGRAM, {}, log, {{"XDG_DATA_HOME", blocker.string()}});
    ASSERT_TRUE(waitFor([&] { return fileText(log).find("Registered player view model") != std::string::npos; }, 20s))
        << fileText(log);
    const std::string output = fileText(log);
    EXPECT_NE(output.find("SwiftData history container failed, falling back to in-memory history: "), std::string::npos)
        << output;
    EXPECT_NE(output.find("App session started version="), std::string::npos);
    program.signal(SIGTERM);
    const int status = program.waitForExit(15s);
    ASSERT_TRUE(WIFEXITED(status)) << fileText(log);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tavelo::test
