// The application's intents on a private session bus, asked by a caller
// connection of their own: a question outlives no caller. Virtual time stands
// still while the bus is pumped, so no deadline closes anything here.

#include "Tavelo/integration/TaveloIntents.h"
#include "Tavelo/shell/DesktopBus.h"

#include "Platform/dbus/Bus.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopBusCaller, AQuestionClosesAsCancelledWhenItsCallerLeavesTheBus) {
    PrivateSessionBus daemon;
    TAVELO_REQUIRE_PEER(daemon.started(), "dbus-daemon", daemon.failure());
    rt::VirtualTime vt;
    log::MemorySink logs;
    std::string error;
    auto bus = dbus::Bus::session(&error);
    ASSERT_TRUE(bus) << error;

    std::vector<std::string> stored;
    std::function<void(std::optional<std::string>)> held;
    int asked = 0, closed = 0;
    TaveloIntents::Environment environment;
    environment.writeBufferingMode = [&](BufferingMode mode) { stored.emplace_back(rawValue(mode)); };
    environment.nowPlayingSnapshot = [] { return PlaybackController::NowPlayingSnapshot{}; };
    environment.requestValue = [&](const std::string&, const TaveloIntents::Choices&,
                                   std::function<void(std::optional<std::string>)> answer) -> std::function<void()> {
        ++asked;
        held = std::move(answer);
        return [&] { ++closed; };
    };
    auto intents = TaveloIntents::create(std::move(environment));
    auto desktop = DesktopBus::start(bus, "/app/tavelo/Tavelo", {intents, nullptr, nullptr, {}}, &error);
    ASSERT_TRUE(desktop) << error;
    const std::string service = bus->connection().getUniqueName();

    struct Case {
        const char* name;
        bool callerLeaves;
    };
    for (const Case c : {Case{"the caller stays", false}, Case{"the caller leaves", true}}) {
        SCOPED_TRACE(c.name);
        asked = closed = 0;
        stored.clear();
        logs.clear();
        auto caller = sdbus::createSessionBusConnection();
        auto app = sdbus::createProxy(*caller, service, "/app/tavelo/Tavelo");
        // Sent at once; the reply is never waited for.
        app->callMethodAsync("SetBuffering")
            .onInterface(DesktopBus::intentsInterface)
            .withArguments(std::string())
            .uponReplyInvoke([](const sdbus::Error*) {});
        ASSERT_TRUE(pumpUntil(vt, [&] { return asked == 1; }));
        // A round trip on the caller's connection: the service has had the
        // daemon's word on the caller by then.
        std::string value, dialog;
        callWhilePumping(vt, [&] {
            app->callMethod("WhatsPlaying").onInterface(DesktopBus::intentsInterface).storeResultsTo(value, dialog);
        });
        EXPECT_EQ(value, "Nothing playing");

        if (!c.callerLeaves) {
            EXPECT_EQ(closed, 0);
            held("stable");
            vt.runUntilIdle();
            EXPECT_EQ(stored, std::vector<std::string>{"relaxed"});
            continue;
        }
        app.reset();
        caller.reset();  // gone from the bus, as gdbus is once its own timeout ended it
        ASSERT_TRUE(pumpUntil(vt, [&] { return closed == 1; })) << "the question is still open";
        EXPECT_TRUE(logs.contains("Question cancelled, its caller left: Which buffering mode?"));
        held("fast");  // the dialog's answer after all
        vt.runUntilIdle();
        EXPECT_TRUE(stored.empty());
        EXPECT_EQ(closed, 1);
    }
}

}  // namespace
}  // namespace tavelo::test
