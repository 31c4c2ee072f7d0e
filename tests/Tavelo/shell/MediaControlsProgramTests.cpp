// The built program's media controls on a private session bus, driven by
// playerctl and gdbus as a desktop's volume slider drives them.

#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/Tavelo/shell/VolumeSignals.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MediaControlsVolume, ReadsSetsAndSignalsTheProgramsVolume) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    ProgramHome home("media-volume", {}, {{"macPlayerVolume", foundation::Value(0.55)}});
    TaveloProcess program({}, home.log(), home.env);
    ASSERT_TRUE(cameUp(home.log())) << fileText(home.log());
    const auto playerctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"playerctl", "-p", "tavelo"});
        return bus.run(args);
    };
    // The stored volume, not a constant.
    EXPECT_EQ(playerctl({"volume"}).output, "0.550000\n");

    VolumeSignals signals;
    const auto setWithGdbus = [&](const std::string& value) {
        return bus.run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.tavelo", "--object-path",
                        "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Set",
                        "org.mpris.MediaPlayer2.Player", "Volume", "<" + value + ">"});
    };
    struct Row {
        std::string set;       // the value sent
        bool byPlayerctl;      // else a Properties.Set through gdbus
        std::string reads;     // what playerctl reads back
        double signalled;      // the Volume in the PropertiesChanged that follows
    };
    const std::vector<Row> table = {
        {"0.3", true, "0.300000\n", 0.3},
        {"0.7", true, "0.700000\n", 0.7},
        {"0", true, "0.000000\n", 0.0},
        {"1", true, "1.000000\n", 1.0},
        {"0.25", false, "0.250000\n", 0.25},
        {"1.5", false, "1.000000\n", 1.0},    // above the loudest: the loudest
        {"-0.5", false, "0.000000\n", 0.0},   // below silence: silence
        {"7.25", false, "1.000000\n", 1.0},
    };
    std::vector<double> expected;
    for (const auto& row : table) {
        SCOPED_TRACE(row.set);
        const auto result = row.byPlayerctl ? playerctl({"volume", row.set}) : setWithGdbus("double " + row.set);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(playerctl({"volume"}).output, row.reads);
        expected.push_back(row.signalled);
    }
    // Each change signalled once, in order.
    EXPECT_TRUE(waitFor([&] { return signals.values() == expected; }, 10s)) << signals.values().size();

    // Kept where the program keeps the volume slider's value.
    EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(home.log());
    EXPECT_NE(fileText(home.settingsFile()).find("\"macPlayerVolume\": 1.0"), std::string::npos)
        << fileText(home.settingsFile());
}

}  // namespace
}  // namespace tavelo::test
