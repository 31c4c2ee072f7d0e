/*
 * These tests check that a debouncer runs only the latest scheduled action, one full interval
 * after it was scheduled. Virtual time makes the moments exact: actions run while the test
 * advances the clock. Cancelling, destroying the debouncer or scheduling again each drop what is
 * pending, and a new schedule also stops an asynchronous action that has already started.
 */
#include "Tavelo/model/Debouncer.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace tavelo;
using namespace std::chrono_literals;

TEST(DebouncerTest, OnlyTheLastOfThreeSchedulesRunsAfterTheFullInterval) {
    rt::VirtualTime vt;
    Debouncer debouncer(300ms);
    std::vector<std::pair<int, double>> runs;
    for (int i = 1; i <= 3; ++i) {
        // The loop variable is captured by value because the action runs after the loop has moved
        // on. Schedules fall at 0, 100 and 200 ms, so the last is due at 500 ms.
        debouncer.schedule([&, i] { runs.emplace_back(i, vt.elapsedSeconds()); });
        if (i < 3) vt.advance(100ms);
    }
    vt.advance(299ms);
    EXPECT_TRUE(runs.empty());
    vt.advance(1ms);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 3);
    EXPECT_DOUBLE_EQ(runs[0].second, 0.5);  // 0.2 s of scheduling + 0.3 s
    // The long wait shows that the two replaced actions do not run late.
    vt.advance(10s);
    EXPECT_EQ(runs.size(), 1u);
}

TEST(DebouncerTest, CancelRunsNothing) {
    rt::VirtualTime vt;
    Debouncer debouncer(300ms);
    int runs = 0;
    debouncer.schedule([&] { ++runs; });
    vt.advance(100ms);
    debouncer.cancel();
    vt.advance(1s);
    EXPECT_EQ(runs, 0);
    debouncer.cancel();  // harmless with nothing pending
    // Cancelling drops only the pending action. The debouncer can still be used afterwards.
    debouncer.schedule([&] { ++runs; });
    vt.advance(300ms);
    EXPECT_EQ(runs, 1);
}

TEST(DebouncerTest, DestroyingTheDebouncerDropsThePendingAction) {
    rt::VirtualTime vt;
    // The counter lives outside the inner scope, so an action that outlived the debouncer would be
    // counted here.
    int runs = 0;
    {
        Debouncer debouncer(150ms);
        debouncer.schedule([&] { ++runs; });
        vt.advance(100ms);
    }
    vt.advance(1s);
    EXPECT_EQ(runs, 0);
}

TEST(DebouncerTest, AsyncActionIsAwaitedAndCancelledByANewSchedule) {
    rt::VirtualTime vt;
    Debouncer debouncer(250ms);
    std::vector<std::string> events;
    // The captures belong to the closure, not to the coroutine's frame, so the closure has to stay
    // alive while the coroutine is suspended in its sleep.
    debouncer.schedule([&]() -> rt::Async<void> {
        events.push_back("first started");
        // The sleep returns false when it is cancelled, which lets the action leave without
        // recording a finish.
        const bool slept = co_await rt::sleep(1s);
        if (slept) events.push_back("first finished");
    });
    vt.advance(250ms);
    ASSERT_EQ(events, std::vector<std::string>{"first started"});
    debouncer.schedule([&] { events.push_back("second"); });  // cancels the running action
    // The first action's sleep would have ended 1 s after it started, well within these 2 s, so
    // its missing finish proves that it was cancelled.
    vt.advance(2s);
    EXPECT_EQ(events, (std::vector<std::string>{"first started", "second"}));
}

TEST(DebouncerTest, ScheduleFromAnotherThreadRunsOnTheMainThread) {
    rt::VirtualTime vt;
    Debouncer debouncer(100ms);
    std::thread::id ranOn;
    // Joining makes sure the schedule is in place before the clock moves. A default thread id
    // matches no running thread, so the check below also fails if the action never runs.
    std::thread([&] { debouncer.schedule([&] { ranOn = std::this_thread::get_id(); }); }).join();
    vt.advance(100ms);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}
