// The built program on a private session bus, called with huge strings: each
// log line quotes a bounded part of what a caller sent, and a huge station name
// in a link leaves the program answering and quitting on time.

#include "tests/Tavelo/shell/ProgramProcess.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProgramHome.h"

#include "Platform/log/Logger.h"
#include "Tavelo/model/StringHelpers.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HostileCaller, HugeBusStringsAreLoggedCut) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const ProgramHome home("hostile-caller", {});
    const fs::path log = home.log();
    TaveloProcess program({}, log, home.env);
    ASSERT_TRUE(cameUp(log))
        << fileText(log).substr(0, 4096);

    // gdbus takes one argument of up to 128 KiB.
    const std::string huge(100 * 1024, 'x');
    const auto r = bus.run({"gdbus", "call", "--session", "--dest", "app.tavelo.Tavelo", "--object-path",
                            "/app/tavelo/Tavelo", "--method", "org.freedesktop.Application.ActivateAction",
                            "'" + huge + "'", "[]", "{}"},
                           25s);
    EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 400);
    ASSERT_TRUE(waitFor([&] { return fileText(log).find("Unknown desktop action: xxx") != std::string::npos; }, 10s));
    EXPECT_TRUE(program.terminate(test::kExitBound));

    const std::string text = fileText(log);
    EXPECT_NE(text.find(" bytes cut)"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    std::size_t longest = 0;
    while (std::getline(lines, line)) longest = std::max(longest, line.size());
    // The line's own prefix ("[app] [category] level: ") and the cut note come on top.
    EXPECT_LT(longest, log::kMaxLoggedMessageBytes + 200);
    fs::remove_all(home.root);
}

// A play link whose name is `bytes` long; nothing listens at its stream address.
std::string linkWithName(std::size_t bytes, char letter) {
    return "tavelo://play?name=" + std::string(bytes, letter) + "&url=http://127.0.0.1:9/stream.mp3";
}

// Calls WhatsPlaying `calls` times, a quarter second apart; the first failure or
// answer slower than a second, else nothing. The longest answer goes to `longest`.
std::string slowAnswer(sdbus::IProxy& app, int calls, std::size_t& longest) {
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string value, dialog;
        try {
            app.callMethod("WhatsPlaying")
                .onInterface("app.tavelo.Tavelo.Intents")
                .withTimeout(std::chrono::seconds(1))
                .storeResultsTo(value, dialog);
        } catch (const sdbus::Error& e) {
            return "call " + std::to_string(i) + ": " + e.getName() + " " + e.getMessage();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (took > 1s) return "call " + std::to_string(i) + " took " + std::to_string(took / 1ms) + " ms";
        longest = std::max(longest, value.size());
        std::this_thread::sleep_for(250ms);
    }
    return {};
}

TEST(HostileCaller, HugeStationNamesInLinksLeaveTheProgramAnsweringAndQuitting) {
    PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    const ProgramHome home("huge-link-names", {});
    const fs::path log = home.log();
    TaveloProcess program({}, log, home.env);
    ASSERT_TRUE(cameUp(log)) << fileText(log).substr(0, 4096);
    auto played = [&](std::size_t times) {
        const std::string text = fileText(log);
        std::size_t count = 0;
        for (auto at = text.find("Playing from incoming URL: "); at != std::string::npos;
             at = text.find("Playing from incoming URL: ", at + 1))
            ++count;
        return count >= times;
    };

    // A megabyte over the bus, as only a caller of Open itself can send it.
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto app = sdbus::createProxy(*connection, "app.tavelo.Tavelo", "/app/tavelo/Tavelo");
    app->callMethod("Open")
        .onInterface("org.freedesktop.Application")
        .withTimeout(std::chrono::seconds(5))
        .withArguments(std::vector<std::string>{linkWithName(1u << 20, 'M')}, std::map<std::string, sdbus::Variant>{});
    ASSERT_TRUE(waitFor([&] { return played(1); }, 10s)) << fileText(log).substr(0, 4096);
    std::size_t longest = 0;
    EXPECT_EQ(slowAnswer(*app, 40, longest), "");

    // A second start hands its argument (120 KiB, near the most one argument may hold) to the running program.
    TaveloProcess second({linkWithName(120u << 10, 'K')}, home.root / "second.log", home.env);
    const int secondStatus = second.waitForExit(test::kExitBound);
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << fileText(home.root / "second.log");
    ASSERT_TRUE(waitFor([&] { return played(2); }, 10s)) << fileText(log).substr(0, 4096);
    EXPECT_EQ(slowAnswer(*app, 20, longest), "");
    // What the program took in is the bounded name (the answer may add an artist and title).
    EXPECT_LE(longest, kMaxNameBytes + 1024);

    // Looks for a quit that hangs on the names, not for a slow machine: the
    // sanitizer build on cores shared by several runs took 2.02 s once.
    EXPECT_TRUE(program.terminate(test::kExitBound)) << "still running " << test::kExitBound.count() << " s after SIGTERM";
    fs::remove_all(home.root);
}

}  // namespace
}  // namespace tavelo::test
