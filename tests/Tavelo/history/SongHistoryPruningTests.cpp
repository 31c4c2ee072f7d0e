/*
 * Checks when old and hidden rows leave the song history and which facts about a pruning run are
 * kept in the defaults. The fixture gives a recorder its own store, defaults file and notification
 * center, and a virtual clock sets the present time. A test adds rows, sets the clock, prunes, and
 * settles before it looks at rows or counts notifications, because the deletion runs on the
 * store's thread.
 */
#include "Tavelo/history/SongHistoryRecorder.h"

#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"

#include "Platform/runtime/VirtualTime.h"
#include "tests/Tavelo/history/HistoryTestTimes.h"
#include "Platform/text/Calendar.h"
#include "tests/support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

using test::berlin;

class SongHistoryPruningTest : public ::testing::Test, private test::InBerlin {
protected:
    SongHistoryPruningTest()
        : defaults_(fs::path(std::getenv("XDG_CONFIG_HOME")) / ("pruning-" + std::to_string(counter_++) + ".json")),
          settings_(defaults_) {
        // The initializer list has already raised counter_, so the first fixture pairs
        // pruning-0.json with pruning-store-1. The directory is emptied so that rows left by an
        // earlier run are not counted.
        const fs::path dir = fs::path(std::getenv("HOME")) / ("pruning-store-" + std::to_string(counter_));
        fs::remove_all(dir);
        container = makeSongHistoryContainer(dir);
        SongHistoryRecorder::Dependencies deps;
        // The recorder gets plain pointers to these members, which are declared before it and so
        // are destroyed after it.
        deps.settings = &settings_;
        deps.defaults = &defaults_;
        deps.center = &center;
        recorder = SongHistoryRecorder::create(std::move(deps));
        recorder->setModelContext(container);
        token_ = center.addObserver(notification::songHistoryPruned, [this](const rt::Notification&) { ++pruned; });
    }

    SongHistoryEntryID add(const std::string& title, rt::WallTime at, bool hidden = false, bool processed = true) {
        SongHistoryEntry e;
        e.title = title;
        e.timestamp = at;
        e.isHidden = hidden;
        e.processed = processed;
        return *container->mainContext().insert(e);
    }
    // Lets the background deletion finish and its notification arrive.
    void settle() {
        std::atomic<bool> done = false;  // set on the store's thread
        // A marker behind the deletion: it relies on the store running its blocks in order, so
        // once this one has run, the work queued before it is over. Only then can runUntilIdle
        // deliver what that work posted.
        container->perform([&](SongHistoryContext*) { done = true; });
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return done.load(); }));
        vt.runUntilIdle();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        const auto rows = container->mainContext().newest(100).value_or(std::vector<SongHistoryEntry>{});
        for (const auto& e : rows) out.push_back(e.title);
        std::sort(out.begin(), out.end());
        return out;
    }
    double stored(const char* key) const { return defaults_.doubleValue(key); }

    static inline int counter_ = 0;
    rt::VirtualTime vt;
    foundation::SettingsStore defaults_;
    UserDefaultsKeyValueStore settings_;
    std::shared_ptr<SongHistoryContainer> container;
    rt::NotificationCenter center;
    std::shared_ptr<SongHistoryRecorder> recorder;
    rt::ObserverToken token_;
    int pruned = 0;
};

TEST_F(SongHistoryPruningTest, RunsAtMostEveryEightHours) {
    vt.clock().setWallNow(berlin(2026, 6, 1, 12, 0));
    add("Hidden", berlin(2026, 6, 1, 11, 0), true);
    recorder->pruneIfDue();  // never pruned before
    settle();
    EXPECT_EQ(pruned, 1);
    EXPECT_EQ(stored("songHistoryBackgroundPruneAt"), secondsSince1970(berlin(2026, 6, 1, 12, 0)));

    add("Hidden 2", berlin(2026, 6, 1, 11, 0), true);
    // 7 h 59 min after the run at 12:00 is too early; 20:00, exactly 8 h after it, is due.
    vt.clock().setWallNow(berlin(2026, 6, 1, 19, 59));
    recorder->pruneIfDue();
    settle();
    EXPECT_EQ(pruned, 1);
    EXPECT_EQ(titles(), std::vector<std::string>{"Hidden 2"});
    vt.clock().setWallNow(berlin(2026, 6, 1, 20, 0));
    recorder->pruneIfDue();
    settle();
    EXPECT_EQ(pruned, 2);
    EXPECT_TRUE(titles().empty());

    // No store yet: nothing happens and the time is not written.
    SongHistoryRecorder::Dependencies deps;
    deps.defaults = &defaults_;
    auto detached = SongHistoryRecorder::create(deps);
    // Two days later a run would be due, so only the lack of a store holds it back.
    vt.clock().setWallNow(berlin(2026, 6, 3, 20, 0));
    detached->pruneIfDue();
    EXPECT_EQ(stored("songHistoryBackgroundPruneAt"), secondsSince1970(berlin(2026, 6, 1, 20, 0)));
}

TEST_F(SongHistoryPruningTest, TheRetentionIsHeldBetweenOneAndManyDays) {
    struct Case {
        std::optional<int> stored;
        int used;
    };
    // Values below 1 are raised to 1 and 20000 is cut to 9999; with nothing stored, the registered
    // default of 365 applies.
    const Case cases[] = {{0, 1}, {-5, 1}, {20000, 9999}, {std::nullopt, 365}, {30, 30}};
    defaults_.registerDefaults({{"songHistoryRetentionDays", foundation::Value(365)}});
    auto now = berlin(2026, 6, 1, 12, 0);
    for (const auto& c : cases) {
        if (c.stored) {
            settings_.set("songHistoryRetentionDays", foundation::Value(*c.stored));
        } else {
            defaults_.remove("songHistoryRetentionDays");
        }
        // Each case needs a run that is due, so the clock moves on by the full interval.
        now += 8h;
        vt.clock().setWallNow(now);
        recorder->pruneIfDue();
        EXPECT_EQ(defaults_.integer("songHistoryLastPruneRetentionDays"), c.used);
    }
    settle();
}

TEST_F(SongHistoryPruningTest, TheCutoffKeepsTheTimeOfDayAcrossDaylightSaving) {
    // Pruning in summer time at 15:00 with 30 days: the cutoff is 15:00 of a winter day.
    const struct {
        rt::WallTime now, before, after;
    } cases[] = {
        {berlin(2026, 6, 30, 15, 0), berlin(2026, 5, 31, 14, 59), berlin(2026, 5, 31, 15, 1)},
        {berlin(2026, 4, 10, 15, 0), berlin(2026, 3, 11, 14, 59), berlin(2026, 3, 11, 15, 1)},
    };
    double highest = 0;
    for (const auto& c : cases) {
        const auto early = add("Early", c.before);
        const auto late = add("Late", c.after);
        // Both rows are five minutes old: being hidden is enough for removal, being unprocessed is
        // not.
        add("Hidden today", c.now - 5min, true);
        add("Unprocessed", c.now - 5min, false, false);
        vt.clock().setWallNow(c.now);
        recorder->prune(30);
        settle();
        EXPECT_FALSE(container->mainContext().entry(early));
        EXPECT_TRUE(container->mainContext().entry(late));
        EXPECT_EQ(titles(), (std::vector<std::string>{"Late", "Unprocessed"}));
        // The second cutoff, 11 March, lies before the first, 31 May, so the stored value stays at
        // the first.
        highest = std::max(highest, secondsSince1970(c.before + 1min));
        EXPECT_EQ(stored("songHistoryLastPruneCutoff"), highest);
        // Otherwise the Late row of this round would show up among the titles of the next.
        ASSERT_TRUE(container->mainContext().database().exec("DELETE FROM SongHistoryEntry"));
    }
}

TEST_F(SongHistoryPruningTest, NothingToRemoveAnnouncesNothingAndTheCutoffNeverFalls) {
    vt.clock().setWallNow(berlin(2026, 6, 30, 15, 0));
    add("Recent", berlin(2026, 6, 29, 15, 0));
    recorder->prune(30);
    settle();
    // The only row is one day old, well inside 30 days, so nothing is announced, yet the cutoff is
    // stored.
    EXPECT_EQ(pruned, 0);
    const double cutoff = stored("songHistoryLastPruneCutoff");
    EXPECT_EQ(cutoff, secondsSince1970(berlin(2026, 5, 31, 15, 0)));
    // A longer retention moves the cutoff earlier; the stored one stays.
    recorder->prune(365);
    settle();
    EXPECT_EQ(stored("songHistoryLastPruneCutoff"), cutoff);
    EXPECT_EQ(defaults_.integer("songHistoryLastPruneRetentionDays"), 365);
    EXPECT_EQ(titles(), std::vector<std::string>{"Recent"});
}

}  // namespace
}  // namespace tavelo
