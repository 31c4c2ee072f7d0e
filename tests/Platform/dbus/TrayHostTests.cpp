// The wait for a StatusNotifier tray host on a private session bus, in virtual
// time: a host already there, a watcher whose host comes later (asked every
// second), a watcher whose name appears, a watcher that stalls, an XEmbed tray
// alone and no tray at all (the 15 s bound).

#include "Platform/dbus/TrayHost.h"

#include "Platform/dbus/Bus.h"
#include "Platform/runtime/VirtualTime.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace tavelo::dbus {
namespace {

using namespace std::chrono_literals;
using Outcome = TrayHost::Outcome;

// org.kde.StatusNotifierWatcher on a connection of its own, answering on a
// thread of its own once it serves (until then calls to it go unanswered).
class StandInWatcher {
public:
    explicit StandInWatcher(bool host) : host_(host) {
        connection_ = sdbus::createSessionBusConnection("org.kde.StatusNotifierWatcher");
        object_ = sdbus::createObject(*connection_, "/StatusNotifierWatcher");
        object_->registerProperty("IsStatusNotifierHostRegistered")
            .onInterface("org.kde.StatusNotifierWatcher")
            .withGetter([this] {
                ++asked_;
                return host_.load();
            });
        object_->finishRegistration();
    }
    void serve() { connection_->enterEventLoopAsync(); }
    void setHost(bool host) { host_ = host; }
    int asked() const { return asked_; }

private:
    std::atomic<bool> host_;
    std::atomic<int> asked_{0};
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
};

class TrayHostWait : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_REQUIRE_PEER(privateBus.started(), "dbus-daemon", privateBus.failure());
        vt.emplace();
        bus = Bus::session();
        ASSERT_NE(bus, nullptr);
    }
    void TearDown() override {
        host.reset();
        bus.reset();
    }
    void await() {
        host = TrayHost::await(bus, [this] { return xembed; }, [this](Outcome o) { outcome = o; });
    }
    // Until the wait has heard `n` answers in all.
    bool heard(int n) {
        return test::pumpUntil(*vt, [&] { return host->answers() >= n; });
    }

    test::PrivateSessionBus privateBus;
    std::optional<rt::VirtualTime> vt;
    std::shared_ptr<Bus> bus;
    std::unique_ptr<TrayHost> host;
    bool xembed = false;
    std::optional<Outcome> outcome;
};

TEST_F(TrayHostWait, AHostThatIsThereAlreadyEndsTheWaitAtOnce) {
    StandInWatcher watcher(true);
    watcher.serve();
    await();
    ASSERT_TRUE(test::pumpUntil(*vt, [&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::host);
    EXPECT_EQ(host->answers(), 1);
}

TEST_F(TrayHostWait, AWatcherWithoutAHostIsAskedAgainEverySecondUntilItHasOne) {
    StandInWatcher watcher(false);
    watcher.serve();
    await();
    ASSERT_TRUE(heard(1));
    vt->advance(999ms);
    EXPECT_EQ(watcher.asked(), 1) << "asked again before the second was up";
    vt->advance(1ms);
    ASSERT_TRUE(heard(2));
    EXPECT_FALSE(outcome);
    watcher.setHost(true);
    vt->advance(1s);
    ASSERT_TRUE(test::pumpUntil(*vt, [&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::host);
    EXPECT_EQ(watcher.asked(), 3);
}

TEST_F(TrayHostWait, TheWatchersNameAppearingIsAskedAtOnce) {
    await();
    ASSERT_TRUE(heard(1));  // no watcher yet
    vt->advance(500ms);
    EXPECT_FALSE(outcome);
    StandInWatcher watcher(true);
    watcher.serve();
    // No time passes: the name's arrival alone brings the ask.
    ASSERT_TRUE(test::pumpUntil(*vt, [&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::host);
}

TEST_F(TrayHostWait, AStalledWatcherIsWaitedForWithoutBlockingAndAskedAgain) {
    StandInWatcher watcher(true);  // owns the name, answers nothing yet
    await();
    // The ask fails after its 500 ms bound, off the main thread's back.
    ASSERT_TRUE(heard(1));
    EXPECT_FALSE(outcome);
    watcher.serve();
    vt->advance(1s);
    ASSERT_TRUE(test::pumpUntil(*vt, [&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::host);
}

TEST_F(TrayHostWait, WithoutAWatcherAnXEmbedTrayCountsOnTheSecondAskAndNoTrayAtAllAfter15Seconds) {
    struct Case {
        bool xembed;
        std::chrono::seconds ends;
        Outcome outcome;
    };
    for (const Case c : {Case{true, 1s, Outcome::xembedOnly}, Case{false, 15s, Outcome::timedOut}}) {
        SCOPED_TRACE(c.xembed ? "XEmbed tray" : "no tray");
        xembed = c.xembed;
        outcome.reset();
        await();
        for (int second = 1; second <= c.ends.count(); ++second) {
            ASSERT_TRUE(heard(second));
            EXPECT_FALSE(outcome) << "ended after " << second - 1 << " s";
            vt->advance(1s);
        }
        ASSERT_TRUE(test::pumpUntil(*vt, [&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, c.outcome);
    }
}

}  // namespace
}  // namespace tavelo::dbus
