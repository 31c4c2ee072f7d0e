// The built program's command line, with a first instance running on a private
// session bus: only "tavelo" links are forwarded to it, Qt's options are left
// to Qt, and anything else is refused with a usage line.

#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One instance stays up while a second is started for each argument list. The exit code, the
// second program's log and a recording of the bus traffic together show where the arguments went.
TEST(ProgramArguments, OnlyTaveloLinksAreForwardedAndOtherArgumentsAreQtsOrRefused) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const fs::path dir = fs::path(std::getenv("HOME")) / "arguments";
    fs::create_directories(dir);
    // Has to be up before any other start, since it is the instance that owns the application's
    // name on the bus and receives the calls.
    TaveloProcess first({}, dir / "first.log", {});
    ASSERT_TRUE(cameUp(dir / "first.log"))
        << fileText(dir / "first.log");
    const fs::path calls = dir / "calls.txt";
    // Records only method calls addressed to the application's bus name, so the replies and
    // signals of other traffic do not get into the searches below.
    const pid_t monitor = bus.spawn(
        {"dbus-monitor", "--session", "type='method_call',destination='app.tavelo.Tavelo'"}, calls.string());
    // The first output shows that the monitor is running; a call sent before that could be missed.
    ASSERT_TRUE(waitFor([&] { return !fileText(calls).empty(); }, 10s)) << fileText(calls);

    const std::string activate = "interface=org.freedesktop.Application; member=Activate";
    const std::string open = "interface=org.freedesktop.Application; member=Open";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string forwardedAs;  // the call the running instance receives, if any
    };
    // A bare start, Qt options with their values and --login all just activate the running
    // instance. The link is accepted in capitals, so the scheme's case does not matter. A path
    // with a colon is not a link, and -display without its value is refused.
    const std::vector<Case> cases{
        {{"-display", ":0"}, 0, activate},
        {{"-platform", "offscreen", "--reverse"}, 0, activate},
        {{"--login"}, 0, activate},
        {{"TAVELO://play?name=Loud&url=http://127.0.0.1:9/x.mp3"}, 0, open},
        {{"/tmp/songs/live:1.mp3"}, 2, ""},
        {{"mailto:someone@example.org"}, 2, ""},
        {{"--bogus"}, 2, ""},
        {{"-display"}, 2, ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const fs::path log = dir / ("second-" + std::to_string(run++) + ".log");
        // The recording grows over all cases. Remembering its length lets each search begin behind
        // the calls of earlier runs, which use the same two member names.
        const std::size_t before = fileText(calls).size();
        TaveloProcess second(c.args, log, {});
        const int status = second.waitForExit(test::kExitBound);
        ASSERT_TRUE(WIFEXITED(status)) << fileText(log);
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << fileText(log);
        // This line would mean that the second program opened a session of its own instead of
        // handing over or giving up.
        EXPECT_EQ(fileText(log).find("App session started"), std::string::npos);
        if (!c.forwardedAs.empty()) {
            // The monitor writes from its own process and may lag behind the exit of the second
            // program, hence the wait.
            EXPECT_TRUE(waitFor([&] { return fileText(calls).find(c.forwardedAs, before) != std::string::npos; }, 5s))
                << fileText(calls).substr(before);
            for (const auto& other : {activate, open})
                if (other != c.forwardedAs)
                    EXPECT_EQ(fileText(calls).find(other, before), std::string::npos) << fileText(calls).substr(before);
        } else {
            EXPECT_NE(fileText(log).find("Usage: Tavelo"), std::string::npos) << fileText(log);
            // Searches for the interface without a member, so any forwarded call would be noticed,
            // not just the two named above.
            EXPECT_EQ(fileText(calls).find("interface=org.freedesktop.Application;", before), std::string::npos)
                << fileText(calls).substr(before);
        }
    }
    bus.stopProcess(monitor);
    EXPECT_TRUE(first.terminate(test::kExitBound)) << fileText(dir / "first.log");
}

// An autostart entry written before the entry said "at login" gets the
// argument at the next start; the user's own lines stay.
TEST(ProgramArguments, AnOlderAutostartEntrySaysAtLoginAfterTheNextStart) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    ProgramHome home("older-autostart", {});
    const fs::path entry = home.root / "config/autostart/app.tavelo.Tavelo.desktop";
    fs::create_directories(entry.parent_path());
    {
        // The block closes the stream, so the whole entry is on disk before the program starts.
        std::ofstream out(entry);
        out << "[Desktop Entry]\nType=Application\nName=Tavelo\nExec=" << TAVELO_PROGRAM
            << "\nX-GNOME-Autostart-enabled=false\nTerminal=false\n";
    }
    TaveloProcess program({}, home.log(), home.env);
    ASSERT_TRUE(cameUp(home.log())) << fileText(home.log());
    // The entry is brought up to date once the session has started.
    const std::string updated = std::string("[Desktop Entry]\nType=Application\nName=Tavelo\nExec=") +
                                TAVELO_PROGRAM + " --login\nX-GNOME-Autostart-enabled=false\nTerminal=false\n";
    // Comparing the whole file shows that the argument is added to the Exec line while the order
    // and the other lines stay, among them the setting that keeps autostart switched off.
    EXPECT_TRUE(waitFor([&] { return fileText(entry) == updated; }, 15s)) << fileText(entry);
    EXPECT_TRUE(program.terminate(test::kExitBound)) << fileText(home.log());
}

}  // namespace
}  // namespace tavelo::test
