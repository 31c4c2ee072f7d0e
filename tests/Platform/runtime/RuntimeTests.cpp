#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/SerialQueue.h"
#include "Platform/runtime/Signal.h"
#include "Platform/runtime/Task.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/Sanitizers.h"

using namespace std::chrono_literals;
using namespace tavelo::rt;

namespace {

Task recordAfterSleep(std::vector<std::string>& log, std::string name, Duration d, VirtualTime& vt) {
    log.push_back(name + " start");
    const bool slept = co_await sleep(d);
    log.push_back(name + (slept ? " woke at " : " cancelled at ") + std::to_string(vt.elapsedSeconds()));
}

TEST(MainQueue, PostedWorkAndTaskContinuationsRunInFifoOrder) {
    VirtualTime vt;
    std::vector<std::string> log;
    post([&] { log.push_back("a"); });
    auto body = [&]() -> Task {
        log.push_back("task start");
        co_await yield();
        log.push_back("task continued");
    };
    Task t = body();
    post([&] { log.push_back("b"); });
    vt.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "task start", "b", "task continued"}));
    EXPECT_TRUE(t.isDone());
}

TEST(MainQueue, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
    VirtualTime vt;
    std::vector<int> seen;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) post([&seen, i] { seen.push_back(i); });
    });
    other.join();
    vt.runUntilIdle();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

// A thread that posted is still waking the queue when its work has already run
// and the queue's owner lets go (a test's virtual time ending): the queue waits
// for that wake before it goes.
TEST(MainQueue, LastsUntilAPostFromAnotherThreadHasWokenIt) {
    auto queue = std::make_shared<MainQueue>(systemClock());
    std::promise<void> waking, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    queue->setWakeHandler([&held, &waking, released] {
        if (held.exchange(false)) {
            waking.set_value();
            released.wait();
        }
    });
    held = true;
    MainQueue* target = queue.get();
    std::atomic<bool> ran{false};
    std::thread poster([target, &ran] { target->post([&ran] { ran = true; }); });
    waking.get_future().wait();  // the poster is inside its wake
    while (!ran) queue->drainReady();
    std::atomic<bool> gone{false};
    std::thread owner([&queue, &gone] {
        queue.reset();
        gone = true;
    });
    // Bounded: the queue must not go while the wake is still running.
    for (int i = 0; i < 50 && !gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(gone) << "the queue went while a post was still waking it";
    release.set_value();
    owner.join();
    poster.join();
    EXPECT_TRUE(gone);
}

// A thread took the main queue to post to it (a transfer finishing) just as a
// test's virtual time ended: its post still reaches a queue that is there.
TEST(MainQueue, AThreadThatTookTheQueuePostsAfterItsVirtualTimeEnded) {
    std::promise<void> taken, ended;
    std::atomic<bool> destroyed{false};
    struct Marks {
        explicit Marks(std::atomic<bool>* d) : destroyed(d) {}
        std::atomic<bool>* destroyed;
        ~Marks() { *destroyed = true; }
    };
    std::thread poster;
    {
        VirtualTime vt;
        poster = std::thread([&] {
            const auto queue = mainQueue();
            taken.set_value();
            ended.get_future().wait();
            queue.post([marks = std::make_shared<Marks>(&destroyed)] {});
        });
        taken.get_future().wait();
    }
    ended.set_value();
    poster.join();
    // Never run, and freed with the last holder of the queue.
    EXPECT_TRUE(destroyed);
}

TEST(MainQueue, ACancelledTimersWorkMayUseTheQueueWhileItIsDestroyed) {
    VirtualTime vt;
    int ranLater = 0;
    // The last owner of something whose destructor posts, kept only by a timer.
    struct PostsWhenGone {
        explicit PostsWhenGone(int* r) : ran(r) {}
        int* ran;
        ~PostsWhenGone() {
            mainQueue().post([ran = ran] { ++*ran; });
        }
    };
    for (const bool byAdvance : {false, true}) {
        auto owner = std::make_shared<PostsWhenGone>(&ranLater);
        Cancellable timer = mainQueue().postAfter(std::chrono::seconds(1), [owner] {});
        owner.reset();
        timer.cancel();
        if (byAdvance) {
            vt.advance(std::chrono::seconds(2));
        } else {
            vt.runUntilIdle();
        }
    }
    EXPECT_EQ(ranLater, 2);
}

TEST(MainQueue, AdvanceFiresTimersInDeadlineOrderTiesInCreationOrder) {
    VirtualTime vt;
    std::vector<std::string> log;
    postAfter(2s, [&] { log.push_back("2s"); });
    postAfter(1s, [&] { log.push_back("1s-a"); });
    postAfter(1s, [&] { log.push_back("1s-b"); });
    auto cancelled = postAfter(500ms, [&] { log.push_back("never"); });
    cancelled.cancel();
    vt.advance(1500ms);
    EXPECT_EQ(log, (std::vector<std::string>{"1s-a", "1s-b"}));
    vt.advance(500ms);
    EXPECT_EQ(log.back(), "2s");
    EXPECT_DOUBLE_EQ(vt.elapsedSeconds(), 2.0);
}

TEST(Task, AdvanceResolvesChainedSleepsInDeadlineOrder) {
    VirtualTime vt;
    std::vector<std::string> log;
    auto chain = [&](std::string name, Duration first, Duration second) -> Task {
        co_await sleep(first);
        log.push_back(name + "@" + std::to_string(static_cast<int>(vt.elapsedSeconds())));
        co_await sleep(second);
        log.push_back(name + "@" + std::to_string(static_cast<int>(vt.elapsedSeconds())));
    };
    Task a = chain("a", 10s, 15s);  // 10, 25
    Task b = chain("b", 5s, 15s);   // 5, 20
    Task c = chain("c", 12s, 1s);   // 12, 13
    vt.advance(30s);
    EXPECT_EQ(log, (std::vector<std::string>{"b@5", "a@10", "c@12", "c@13", "b@20", "a@25"}));
}

TEST(Task, CancelledSleepEndsAtOnceWithoutTimePassing) {
    VirtualTime vt;
    std::vector<std::string> log;
    Task t = recordAfterSleep(log, "t", 60s, vt);
    vt.runUntilIdle();
    t.cancel();
    vt.runUntilIdle();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "t cancelled at 0.000000");
    EXPECT_TRUE(t.isDone());
    // A sleep in an already-cancelled task does not wait either.
    auto again = [&]() -> Task {
        const bool first = co_await sleep(1s);
        const bool second = co_await sleep(1s);
        log.push_back(std::string("after cancel: ") + (first ? "1" : "0") + (second ? "1" : "0"));
    };
    Task u = again();
    u.cancel();
    vt.runUntilIdle();
    EXPECT_EQ(log.back(), "after cancel: 00");
}

TEST(Task, ChildAsyncSharesCancellationAndReturnsValues) {
    VirtualTime vt;
    std::vector<std::string> log;
    auto child = [&](int v) -> Async<int> {
        const bool ok = co_await sleep(1s);
        co_return ok ? v * 2 : -1;
    };
    auto parent = [&]() -> Task {
        const int a = co_await child(2);
        log.push_back("a=" + std::to_string(a));
        const int b = co_await child(3);
        log.push_back("b=" + std::to_string(b) + (Task::isCurrentCancelled() ? " cancelled" : ""));
    };
    Task t = parent();
    vt.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"a=4"}));
    t.cancel();
    vt.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a=4", "b=-1 cancelled"}));
}

TEST(Task, FutureResumesOnTheMainQueueWithTheValueFromAnotherThread) {
    VirtualTime vt;
    std::string got;
    std::thread::id resumedOn;
    Promise<std::string> promise;
    auto waiter = [&](Future<std::string> f) -> Task {
        got = co_await f;
        resumedOn = std::this_thread::get_id();
    };
    Task t = waiter(promise.future());
    vt.runUntilIdle();
    std::thread([p = promise] { p.set("hello"); }).join();
    EXPECT_TRUE(got.empty());
    vt.runUntilIdle();
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

// A wait that its task's cancellation ends through the hook, for a task
// cancelled while waiting and for one cancelled before it began to wait.
TEST(Task, CancellableFutureWaitCallsItsHookOnceOnCancel) {
    VirtualTime vt;
    for (bool cancelFirst : {false, true}) {
        std::string got = "unset";
        int hookCalls = 0;
        Promise<std::string> promise;
        auto waiter = [&](Future<std::string> f) -> Task {
            if (cancelFirst) co_await yield();
            // The producer is told to finish early; the wait ends with what it gives.
            f.cancelWith([&hookCalls, promise] {
                ++hookCalls;
                promise.set("cancelled");
            });
            auto value = co_await f;
            got = value;
        };
        Task t = waiter(promise.future());
        if (!cancelFirst) vt.runUntilIdle();
        t.cancel();
        vt.runUntilIdle();
        EXPECT_EQ(got, "cancelled") << cancelFirst;
        EXPECT_EQ(hookCalls, 1) << cancelFirst;
        t.cancel();
        EXPECT_EQ(hookCalls, 1) << cancelFirst;
    }
    // Set before any cancel: no hook.
    std::string got;
    int hookCalls = 0;
    Promise<std::string> promise;
    auto waiter = [&](Future<std::string> f) -> Task {
        f.cancelWith([&] { ++hookCalls; });
        got = co_await f;
    };
    Task t = waiter(promise.future());
    vt.runUntilIdle();
    promise.set("value");
    vt.runUntilIdle();
    t.cancel();
    EXPECT_EQ(got, "value");
    EXPECT_EQ(hookCalls, 0);
}

TEST(Task, DroppedPromiseResumesWithDefaultAndPendingTasksAreFreedWithTheQueue) {
    std::string got = "unset";
    {
        VirtualTime vt;
        auto waiter = [&](Future<std::string> f) -> Task { got = co_await f; };
        std::optional<Promise<std::string>> promise;
        promise.emplace();
        Task t = waiter(promise->future());
        vt.runUntilIdle();
        promise.reset();
        vt.runUntilIdle();
        EXPECT_EQ(got, "");
        // Tasks still sleeping when the queue goes away are destroyed (ASan checks for leaks).
        auto sleeper = [&]() -> Task {
            std::vector<int> held(100);
            co_await sleep(1h);
            got = "never";
        };
        Task s = sleeper();
        vt.runUntilIdle();
    }
    EXPECT_EQ(got, "");
}

// Producers set each result at the moment the coroutine starts to await it, so
// deliveries land before, during and after the awaiter's suspension. Each await
// must resume exactly once with its own value and no frame may be freed early.
TEST(Task, AwaitsRacingProducerThreadsResumeOnceEach) {
#if defined(TAVELO_TEST_TSAN)
    constexpr int kAwaits = 10000;  // ThreadSanitizer checks each interleaving, at many times the cost
#else
    constexpr int kAwaits = 20000;  // many thousands of races; more only waits on a busy machine's scheduler
#endif
    constexpr int kProducers = 2;
    VirtualTime vt;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::pair<int, Promise<int>>> pending;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            unsigned spin = static_cast<unsigned>(p);
            while (!stop.load(std::memory_order_relaxed)) {
                std::optional<std::pair<int, Promise<int>>> job;
                {
                    std::lock_guard lock(mutex);
                    if (!pending.empty()) {
                        job.emplace(std::move(pending.back()));
                        pending.pop_back();
                    }
                }
                if (!job) {
                    std::this_thread::yield();
                    continue;
                }
                // A varying short delay moves the delivery across the await.
                spin = spin * 1103515245u + 12345u;
                for (unsigned i = (spin >> 16) % 64; i > 0; --i) std::atomic_signal_fence(std::memory_order_seq_cst);
                job->second.set(job->first);
            }
        });
    }
    int resumed = 0;
    int wrong = 0;
    bool finished = false;
    auto body = [&]() -> Task {
        for (int i = 0; i < kAwaits; ++i) {
            Promise<int> promise;
            Future<int> future = promise.future();
            {
                std::lock_guard lock(mutex);
                pending.emplace_back(i + 1, std::move(promise));
            }
            const int got = co_await future;
            ++resumed;
            if (got != i + 1) ++wrong;
        }
        finished = true;
    };
    Task t = body();
    // A lost resumption stops the count for good; a starved machine only slows it
    // (200 a second was seen with other test runs on the same cores), so the bound
    // is on a stop, not on the whole run.
    int counted = 0;
    auto lastStep = std::chrono::steady_clock::now();
    while (!finished && std::chrono::steady_clock::now() - lastStep < 20s) {
        vt.runUntilIdle();
        if (resumed != counted) {
            counted = resumed;
            lastStep = std::chrono::steady_clock::now();
        }
    }
    stop = true;
    for (auto& thread : producers) thread.join();
    vt.runUntilIdle();
    EXPECT_TRUE(finished);
    EXPECT_EQ(resumed, kAwaits);
    EXPECT_EQ(wrong, 0);
}

TEST(Signal, ObservableNotifiesOnlyOnRealChangeAndConnectionsEnd) {
    Observable<int> value(1);
    std::vector<int> seen;
    {
        Connection c = value.observe([&](const int& v) { seen.push_back(v); });
        EXPECT_FALSE(value.set(1));
        EXPECT_TRUE(value.set(2));
        EXPECT_TRUE(value.set(3));
    }
    value.set(4);
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST(NotificationCenter, DeliversPayloadsAndStopsAfterTokenIsGone) {
    VirtualTime vt;
    NotificationCenter center;
    std::vector<int> minutes;
    {
        ObserverToken token = center.addObserver("setSleepTimerFromShortcut", [&](const Notification& n) {
            minutes.push_back(n.value<int>("minutes").value_or(-1));
        });
        center.post("setSleepTimerFromShortcut", {{"minutes", 15}});
        center.post("otherName", {{"minutes", 99}});
        std::thread([&] { center.post("setSleepTimerFromShortcut", {{"minutes", 30}}); }).join();
        EXPECT_EQ(minutes, (std::vector<int>{15}));  // the other thread's post waits for the main queue
        vt.runUntilIdle();
        EXPECT_EQ(minutes, (std::vector<int>{15, 30}));
    }
    center.post("setSleepTimerFromShortcut", {{"minutes", 45}});
    EXPECT_EQ(minutes, (std::vector<int>{15, 30}));
}

TEST(SerialQueue, RunsWorkInOrderOffTheCallingThread) {
    std::vector<int> order;
    std::atomic<bool> offThread{true};
    const auto caller = std::this_thread::get_id();
    {
        SerialQueue queue("app.tavelo.test");
        for (int i = 0; i < 50; ++i)
            queue.async([&, i] {
                if (std::this_thread::get_id() == caller) offThread = false;
                order.push_back(i);
            });
        queue.sync([] {});
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(offThread);
}

// The threads of this process named `name`.
int threadsNamed(const std::string& name) {
    int count = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// A queue made at start-up for later work costs no thread until work comes;
// the first item starts it, and it knows itself from then on.
TEST(SerialQueue, StartsItsThreadWithTheFirstWork) {
    SerialQueue queue("app.tavelo.idle-queue");
    EXPECT_EQ(threadsNamed("velo.idle-queue"), 0);
    EXPECT_FALSE(queue.isCurrentThread());
    std::atomic<bool> onQueue{false};
    queue.sync([&] { onQueue = queue.isCurrentThread(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrentThread());
    EXPECT_EQ(threadsNamed("velo.idle-queue"), 1);
}

// The last owner of a queue may let go inside one of its work items (a service
// whose last user's task ended there): the queue cannot wait for its own thread,
// which then runs what is still queued and ends.
TEST(SerialQueue, ItsLastOwnerMayLetGoInOneOfItsOwnWorkItems) {
    auto queue = std::make_shared<SerialQueue>("app.tavelo.self-owned");
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::promise<void> later;
    queue->async([owner = queue, open] { open.wait(); });
    queue->async([&later] { later.set_value(); });
    queue.reset();  // the first item's copy is now the last one
    gate.set_value();
    EXPECT_EQ(later.get_future().wait_for(30s), std::future_status::ready);
}

TEST(Clock, SuspendMovesOnlyTheContinuousClock) {
    VirtualTime vt;
    std::vector<std::string> log;
    vt.queue().postAfter(10s, [&] { log.push_back("monotonic"); }, ClockKind::monotonic);
    vt.queue().postAfter(10s, [&] { log.push_back("continuous"); }, ClockKind::continuous);
    vt.suspend(20s);
    EXPECT_EQ(log, (std::vector<std::string>{"continuous"}));
    vt.advance(10s);
    EXPECT_EQ(log, (std::vector<std::string>{"continuous", "monotonic"}));
}

TEST(MainQueueSequence, MainThreadOnlyCodeAbortsOffTheMainQueueInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out of release builds";
#else
    VirtualTime vt;
    assertOnMainQueue();  // the queue's own thread passes
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { assertOnMainQueue(); }).join(), "runs off the main queue's thread");
#endif
}

// Workers (a folder watcher, a timer) may read the clock while the process
// ends, after the exit handlers have begun.
TEST(MainQueueSequence, TheSystemClockOutlivesTheExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> reads{0};
            std::thread([&reads] {
                for (;;) {
                    (void)systemClock()->monotonicNow();
                    reads.fetch_add(1);
                }
            }).detach();
            while (reads.load() < 100) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
