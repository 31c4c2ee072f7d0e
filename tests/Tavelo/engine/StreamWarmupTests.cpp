/*
 * Runs the stream warm-up against a local HTTP server under a virtual clock, so holds and
 * cooldowns of seconds or minutes need no real waiting. Each test adjusts the station, starts the
 * warm-up as a task and pumps the loop until the server, the log or the finished flag shows the
 * expected step. Requests count opened connections, log lines tell how attempts ended, and the
 * shared cooldown map shows whether a run was recorded.
 */
#include "Tavelo/engine/system/StreamWarmup.h"

#include "Platform/log/Logger.h"
#include "Platform/runtime/VirtualTime.h"
#include "Tavelo/model/HttpDefaults.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;

class StreamWarmupTest : public ::testing::Test {
protected:
    StreamWarmupTest() {
        // The cooldown map lives outside the fixture, so a record left by an earlier test could
        // make this one skip its warm-up.
        warmupCooldowns().clear();
        // This reply has no end: its connection closes when the hold runs out or the task is
        // cancelled, whereas /gone answers and ends by itself.
        server.route("/live", LoopbackHttpServer::Reply::endless(512, 20ms, "audio/mpeg"));
        server.route("/gone", LoopbackHttpServer::Reply::status(404, "no such mount"));
        station.name = "Radio Kite";
        station.streamURL = server.url("/live");
        station.warmupAttempts = 3;
    }
    rt::Task run() {
        co_await warmUpStream(station);
        // Reached whenever warmUpStream returns, so a skipped or cancelled warm-up sets it too;
        // the log and the map tell these apart.
        finished = true;
    }
    std::size_t requestCount() const { return server.requests().size(); }
    std::vector<std::string> lines() const { return sink.messages("StreamWarmup"); }

    rt::VirtualTime vt;
    log::MemorySink sink;
    LoopbackHttpServer server;
    Station station;
    bool finished = false;
};

TEST_F(StreamWarmupTest, HoldsEachConnectionInTurnThenRecordsTheCooldown) {
    rt::Task task = run();
    for (std::size_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return requestCount() == i; })) << i;
        EXPECT_EQ(lines().size(), i - 1);  // one at a time: the next starts after the hold
        // The station sets no delay, so the default hold of one second applies. With i = 2, two
        // requests and one line exist here, and the second line appears once this second has
        // passed.
        vt.advance(1s);
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return lines().size() == i; })) << i;
    }
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return finished; }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"warmup 1/3 closed after 1.0s", "warmup 2/3 closed after 1.0s",
                                                 "warmup 3/3 closed after 1.0s"}));
    const auto request = server.requests().front();
    EXPECT_EQ(request.header("User-Agent"), userAgent());
    EXPECT_FALSE(request.header("Icy-MetaData").has_value());
    EXPECT_FALSE(request.header("Cache-Control").has_value());
    EXPECT_EQ(warmupCooldowns().count(station.id), 1u);
}

TEST_F(StreamWarmupTest, ShortAnswerEndsWithItsStatus) {
    station.streamURL = server.url("/gone");
    station.warmupAttempts = 1;
    station.warmupDelaySeconds = 0.0;
    rt::Task task = run();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return finished; }));
    EXPECT_EQ(lines(), std::vector<std::string>{"warmup 1/1 status=404"});
}

TEST_F(StreamWarmupTest, CooldownSkipsARecentStationAndCancellationRecordsNothing) {
    station.streamURL = server.url("/gone");
    station.warmupAttempts = 1;
    station.warmupCooldownMinutes = 5;
    // Two minutes old against a cooldown of five, so the station still counts as recent.
    warmupCooldowns()[station.id] = vt.clock().wallNow() - 2min;
    rt::Task skipped = run();
    vt.runUntilIdle();
    EXPECT_TRUE(finished);
    EXPECT_EQ(lines(), std::vector<std::string>{"Skipping warmup for Radio Kite \u2014 cooldown active"});
    EXPECT_EQ(requestCount(), 0u);

    // Cancelled during the first of two attempts: no second attempt, no record.
    warmupCooldowns().clear();
    station.streamURL = server.url("/live");
    station.warmupAttempts = 2;
    finished = false;
    rt::Task cancelled = run();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return requestCount() == 1; }));
    cancelled.cancel();
    vt.advance(1s);
    // The skip message from the first half is still in the sink, so the cancelled connection adds
    // the second line.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return lines().size() == 2; }));
    vt.advance(5s);
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_EQ(warmupCooldowns().count(station.id), 0u);
}

TEST_F(StreamWarmupTest, CancellingEndsTheHeldConnectionAtOnce) {
    station.warmupAttempts = 2;
    station.warmupDelaySeconds = 30.0;
    rt::Task task = run();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return requestCount() == 1; }));
    task.cancel();
    // No time passes: the transfer ends and the warm-up returns without a second attempt.
    EXPECT_TRUE(test::pumpUntil(vt, [&] { return finished; }, 5s));
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_EQ(warmupCooldowns().count(station.id), 0u);
}

TEST_F(StreamWarmupTest, NothingToDoWithoutAttemptsOrURL) {
    // Zero attempts, unset attempts, a blank address and an ftp address each return without a
    // connection, so running the loop until idle is enough.
    for (const auto& [attempts, url] : {std::pair<std::optional<std::int64_t>, std::string>{0, "http://127.0.0.1:9/"},
                                        {std::nullopt, "http://127.0.0.1:9/"},
                                        {2, "  "},
                                        {2, "ftp://127.0.0.1/x"}}) {
        station.warmupAttempts = attempts;
        station.streamURL = url;
        finished = false;
        rt::Task task = run();
        vt.runUntilIdle();
        EXPECT_TRUE(finished);
    }
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(warmupCooldowns().empty());
}

}  // namespace
}  // namespace tavelo

namespace tavelo {
namespace {

// Restored backups may hold any number: the warm-up stays bounded.
TEST_F(StreamWarmupTest, OutlandishValuesAreBounded) {
    station.streamURL = server.url("/gone");
    station.warmupAttempts = std::numeric_limits<std::int64_t>::max();
    station.warmupDelaySeconds = 0.0;
    station.warmupCooldownMinutes = std::numeric_limits<std::int64_t>::max();
    // The record is eight days old and the warm-up must still run, so the cooldown has to be
    // capped below that age. Taken literally, the minutes would overflow a 64-bit count of
    // seconds.
    warmupCooldowns()[station.id] = vt.clock().wallNow() - std::chrono::hours(24 * 8);
    rt::Task many = run();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return finished; }));
    EXPECT_EQ(requestCount(), std::size_t(maxWarmupAttempts));
    EXPECT_EQ(lines().back(), "warmup 10/10 status=404");

    // The huge cooldown is still set, so a record left by the first run would make the next one
    // skip.
    warmupCooldowns().clear();
    station.streamURL = server.url("/live");
    station.warmupAttempts = 1;
    station.warmupDelaySeconds = 1e12;
    finished = false;
    rt::Task held = run();
    // Ten requests from the capped first run plus the one held now.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return requestCount() == 11; }));
    vt.advance(30s);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return finished; }));
    EXPECT_EQ(lines().back(), "warmup 1/1 closed after 30.0s");
}

}  // namespace
}  // namespace tavelo
