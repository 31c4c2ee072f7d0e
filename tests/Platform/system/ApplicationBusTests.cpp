/*
 * Exercises single-instance ownership of a D-Bus name: the first start becomes the primary, and
 * later launches hand it their URLs. In the first test the primary and its callers share one
 * process, so calls to it go through callWhilePumping and their effects are awaited with
 * pumpUntil. The second test builds the owner from raw sdbus-c++ with its own event loop, which
 * lets the name exist before the object that answers on it. The last checks how an object path is
 * derived from a name.
 */
#include "Platform/system/ApplicationBus.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <mutex>
#include <map>
#include <thread>

using namespace tavelo;
using system::ApplicationBus;

TEST(ApplicationBus, SecondInstanceHandsItsURLsToTheFirst) {
    test::PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    rt::VirtualTime vt;

    // Declared ahead of primary, whose callbacks hold references to them: locals are destroyed in
    // reverse order, so an ASSERT that returns early still tears primary down first.
    std::vector<std::vector<std::string>> opened;
    int activations = 0;
    std::vector<std::string> actions;
    ApplicationBus::Role role;
    auto primary = ApplicationBus::start("app.tavelo.TaveloTest", {},
                                         {[&](std::vector<std::string> uris) { opened.push_back(std::move(uris)); },
                                          [&] { ++activations; },
                                          [&](std::string action) { actions.push_back(std::move(action)); }},
                                         role);
    ASSERT_EQ(role, ApplicationBus::Role::primary);
    ASSERT_TRUE(primary);

    // Later instances are other processes: they call while the owner's main queue turns.
    const auto secondInstance = [&](std::vector<std::string> uris) {
        return test::callWhilePumping(vt, [uris] { return ApplicationBus::forward("app.tavelo.TaveloTest", uris); });
    };
    EXPECT_TRUE(secondInstance({"tavelo://play?name=A&url=http://127.0.0.1/x"}));
    // An empty list still reaches the owner, as a plain activation: opened stays at one entry
    // while activations goes from 0 to 1.
    EXPECT_TRUE(secondInstance({}));

    ASSERT_TRUE(test::pumpUntil(vt, [&] { return opened.size() == 1 && activations == 1; }));
    EXPECT_EQ(opened[0], std::vector<std::string>{"tavelo://play?name=A&url=http://127.0.0.1/x"});

    // A launcher action arrives by name.
    const auto r = test::callWhilePumping(vt, [&bus] {
        // The trailing "[]" and "{}" are the action's parameters and its platform data, both
        // empty. gdbus waits for the reply, so the main queue has to turn while it runs.
        return bus.run({"gdbus", "call", "--session", "--dest", "app.tavelo.TaveloTest", "--object-path",
                        "/app/tavelo/TaveloTest", "--method", "org.freedesktop.Application.ActivateAction", "stop",
                        "[]", "{}"});
    });
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return actions.size() == 1; }));
    EXPECT_EQ(actions[0], "stop");
    // A named action is not an activation as well: the count is still the 1 left by the empty
    // forward.
    EXPECT_EQ(activations, 1);

    // Once the owner stops, nobody answers and its name can be owned again.
    primary.reset();
    EXPECT_FALSE(ApplicationBus::forward("app.tavelo.TaveloTest", {}));
    ApplicationBus::Role next;
    auto successor = ApplicationBus::start("app.tavelo.TaveloTest", {}, {}, next);
    EXPECT_EQ(next, ApplicationBus::Role::primary);
}

// A link handed to a running program is the user's: a second start that finds the
// name owned waits for its owner to answer rather than run as a program of its own.
TEST(ApplicationBus, ASecondStartWaitsForAnOwnerThatIsNotAnsweringYet) {
    test::PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());

    using PlatformData = std::map<std::string, sdbus::Variant>;
    auto owner = sdbus::createSessionBusConnection();
    owner->requestName("app.tavelo.TaveloTest");
    // The loop runs on a thread of its own, so Open is handled there and the mutex has to guard
    // opened.
    owner->enterEventLoopAsync();
    std::mutex mutex;
    std::vector<std::string> opened;
    std::unique_ptr<sdbus::IObject> object;
    // The owner's object comes a moment after its name.
    std::thread late([&] {
        // For these 300 ms a call to the name finds a connection with no object at the path, which
        // is the state that start has to wait through.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto made = sdbus::createObject(*owner, "/app/tavelo/TaveloTest");
        made->registerMethod("Open")
            .onInterface("org.freedesktop.Application")
            .implementedAs([&](const std::vector<std::string>& uris, const PlatformData&) {
                std::lock_guard lock(mutex);
                opened.insert(opened.end(), uris.begin(), uris.end());
            });
        made->finishRegistration();
        std::lock_guard lock(mutex);
        object = std::move(made);
    });

    ApplicationBus::Role role;
    std::string error;
    auto second = ApplicationBus::start("app.tavelo.TaveloTest", {"tavelo://play?name=A&url=http://127.0.0.1/x"}, {},
                                        role, &error);
    // Joined before the checks: the thread uses locals by reference, and destroying a std::thread
    // that is still joinable ends the program.
    late.join();
    EXPECT_EQ(role, ApplicationBus::Role::forwarded) << error;
    EXPECT_FALSE(second);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(opened, std::vector<std::string>{"tavelo://play?name=A&url=http://127.0.0.1/x"});
        object.reset();
    }
    owner->leaveEventLoop();
}

TEST(ApplicationBus, ObjectPathFollowsTheIdentifier) {
    // Each dot becomes a slash behind a leading one.
    EXPECT_EQ(ApplicationBus::objectPath("app.tavelo.Tavelo"), "/app/tavelo/Tavelo");
}
