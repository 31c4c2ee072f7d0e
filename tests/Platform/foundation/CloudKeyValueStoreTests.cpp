/*
 * Checks that a key-value store returns what was put in, keeps value kinds apart and reports
 * changes made elsewhere, both when it sits on a folder of files and when it shares an in-memory
 * bus with other stores. Each test puts a main queue in place first, because change notifications
 * are delivered through it: either VirtualTime, where queued work waits for runUntilIdle(), or
 * RealMainQueue, which pumps in real time while file events arrive. A ChangeLog attached to a
 * store gathers the reason and keys of each notification for later assertions. Stores, logs and
 * queues are locals declared in dependency order, so observers go before their store and the queue
 * goes last.
 */
#include "Platform/foundation/CloudKeyValueBus.h"
#include "Platform/foundation/CloudKeyValueStore.h"
#include "Platform/foundation/Json.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace tavelo;
using namespace tavelo::foundation;
namespace fs = std::filesystem;

namespace {

// One received notification. The reason stays optional so that a notification without a readable
// reason shows up as a mismatch, while missing keys are turned into an empty list.
struct Change {
    std::optional<CloudChangeReason> reason;
    std::vector<std::string> keys;
};

// Records the external-change notifications of one store.
class ChangeLog {
public:
    // The callback captures this, so the log has to stay at one address for as long as token_
    // lives. Build it after any setup writes that should not be counted, and after the store it
    // observes.
    explicit ChangeLog(CloudKeyValueStore& store)
        : token_(store.observeExternalChanges([this](const rt::Notification& n) {
              changes.push_back({CloudKeyValueStore::changeReason(n), CloudKeyValueStore::changedKeys(n).value_or(
                                                                           std::vector<std::string>{})});
          })) {}
    // Merges the keys of all notifications. File events may split two writes over several
    // notifications or join them in one, so the folder tests compare this set and not the number
    // of entries in changes.
    std::set<std::string> keys() const {
        std::set<std::string> all;
        for (const auto& c : changes) all.insert(c.keys.begin(), c.keys.end());
        return all;
    }
    // Declared before token_, so the vector exists before the observer is registered and is
    // destroyed after the token.
    std::vector<Change> changes;

private:
    rt::ObserverToken token_;
};

// A real-clock main queue on the test thread. Waiting for inotify events pumps
// it until a condition holds or a few seconds pass.
class RealMainQueue {
public:
    // Binds the queue to the test thread and installs it as the global main queue. Declare this
    // before any store in a test, so that it is destroyed last.
    RealMainQueue() : queue_(std::make_shared<rt::MainQueue>(rt::systemClock())) {
        queue_->bindToCurrentThread();
        previous_ = rt::setMainQueue(queue_);
    }
    // Puts back the queue that was installed before, so that later tests do not inherit this one.
    ~RealMainQueue() { rt::setMainQueue(previous_); }

    // Drains the queue before each check, so done() sees the effects of everything that was ready.
    // The condition is tested before the deadline, so it is evaluated at least once even on a very
    // slow machine. Returns false after about five seconds; callers wrap it in ASSERT_TRUE, since
    // later checks mean nothing without the awaited state.
    template <class Pred>
    bool pumpUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            queue_->drainReady();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Lets events that are already on their way arrive.
    void settle() {
        // Pumps for a fixed 200 ms with no condition. This is for proving an absence: an unwanted
        // notification needs time to arrive before a test can claim that there was none.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
            queue_->drainReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    std::shared_ptr<rt::MainQueue> queue_;
    std::shared_ptr<rt::MainQueue> previous_;
};

// Builds a path from the running test's name and a label, so that tests do not share folders. It
// only computes the path; a store creates its own folder, while other folders, such as "outside",
// must be created by the test.
fs::path freshFolder(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return xdg::dataHome() / "tavelo" / (std::string(info->name()) + "-" + name);
}

}  // namespace

// A leading dot is escaped but later dots are kept, so ".." becomes "%2E." and no key can name a
// hidden file or a parent folder. The reverse mapping accepts just the one spelling that the
// forward mapping produces: "%41" is refused because "A" needs no escape, and "%2e." because the
// hex digits must be upper case. Without this, two files could stand for the same key.
TEST(CloudKeyValueStoreNames, KeysMapToSafeFileNamesAndBack) {
    // Escaping works on bytes, so the two UTF-8 bytes of "é" give two escapes. The key with a NUL
    // inside is built with an explicit length, as the literal would otherwise end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"favorites_v1", "favorites_v1"},
        {"tavelo.playbackOwner.v1", "tavelo.playbackOwner.v1"},
        {"..", "%2E."},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
        {".hidden", "%2Ehidden"},
        {"a b%c", "a%20b%25c"},
        {"é", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& [key, name] : cases) {
        EXPECT_EQ(CloudKeyValueStore::fileNameForKey(key), name);
        EXPECT_EQ(CloudKeyValueStore::keyForFileName(name), key) << name;
        // A slash in a name would let a key reach outside the store's folder.
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    // Other spellings of a key, and names no key makes, are not ours.
    for (const char* foreign : {"%2e.", "%41", "%4", "%", "%ZZ", ".hidden", "", ".tmp-x"})
        EXPECT_FALSE(CloudKeyValueStore::keyForFileName(foreign)) << foreign;
}

TEST(CloudKeyValueStore, ValuesPersistInTheFolderWithTheirKinds) {
    // Supplies the main queue for the stores of this test; nothing here needs it to run.
    rt::VirtualTime vt;
    const fs::path folder = freshFolder("cloud");
    {
        CloudKeyValueStore store(folder);
        EXPECT_TRUE(store.set("flag", Value(true)));
        EXPECT_TRUE(store.set("days", Value(365)));
        EXPECT_TRUE(store.set("buffer", Value(2.5)));
        EXPECT_TRUE(store.set("favorites_v1", Value(Data{'[', ']'})));
        EXPECT_TRUE(store.set("gone", Value("x")));
        // Removal has to delete the file as well, or the value would return when the folder is
        // opened again.
        store.remove("gone");
        // Near the quota; its file is larger than the value (Base64).
        EXPECT_TRUE(store.set("large", Value(Data(780 * 1024, 0xAB))));
    }
    // The folder must be open to its owner only. The mask 0777 drops the file type bits from
    // st_mode before the comparison.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(folder / "gone"));

    // The first store is gone by now, so these values can only come from the files. The 780 KiB
    // value takes 1,064,960 characters in Base64, more than 1 MiB, so a size check on reading must
    // not apply the value quota to the file's own length.
    CloudKeyValueStore store(folder);
    EXPECT_EQ(store.object("flag"), Value(true));
    EXPECT_EQ(store.object("days"), Value(365));
    EXPECT_EQ(store.object("buffer"), Value(2.5));
    EXPECT_EQ(store.data("favorites_v1"), (Data{'[', ']'}));
    EXPECT_FALSE(store.object("gone"));
    EXPECT_EQ(store.data("large"), Data(780 * 1024, 0xAB));
    // Typed reads keep the kinds apart.
    EXPECT_FALSE(store.boolValue("days"));
    // A boolean does not read as a number, so the answer is 0 and not 1. An integer does read as a
    // double, as 365.0 shows below.
    EXPECT_EQ(store.longLong("flag"), 0);
    EXPECT_EQ(store.longLong("days"), 365);
    EXPECT_EQ(store.doubleValue("days"), 365.0);
    EXPECT_FALSE(store.string("flag"));
}

TEST(CloudKeyValueStore, TwoStoresOnOneFolderSeeEachOthersChanges) {
    RealMainQueue main;
    const fs::path folder = freshFolder("cloud");
    CloudKeyValueStore first(folder);
    CloudKeyValueStore second(folder);
    ChangeLog firstLog(first);
    ChangeLog secondLog(second);

    first.set("wifiBuffer", Value(4.0));
    first.set("favorites_v1", Value(Data{1, 2, 3}));
    // Waits for both keys, as the two writes may arrive in separate notifications.
    ASSERT_TRUE(main.pumpUntil([&] { return secondLog.keys() == std::set<std::string>{"wifiBuffer", "favorites_v1"}; }));
    EXPECT_EQ(second.object("wifiBuffer"), Value(4.0));
    EXPECT_EQ(second.data("favorites_v1"), (Data{1, 2, 3}));
    for (const auto& c : secondLog.changes) EXPECT_EQ(c.reason, CloudChangeReason::serverChange);

    second.remove("wifiBuffer");
    // The removal travels the other way, from second to first, which shows that both stores watch
    // the folder.
    ASSERT_TRUE(main.pumpUntil([&] { return !first.object("wifiBuffer"); }));
    // Gives a late echo of a store's own write time to turn up before the key sets are compared.
    main.settle();
    ASSERT_FALSE(firstLog.changes.empty());
    EXPECT_EQ(firstLog.keys(), std::set<std::string>{"wifiBuffer"});
    // Neither store hears its own writes.
    EXPECT_EQ(secondLog.keys(), (std::set<std::string>{"wifiBuffer", "favorites_v1"}));
}

TEST(CloudKeyValueStore, ForeignFilesInTheFolderAreHandledSafely) {
    RealMainQueue main;
    const fs::path folder = freshFolder("cloud");
    const fs::path outside = freshFolder("outside");
    fs::create_directories(outside);
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the next step. It is valid JSON, so that only the symbolic link itself can be the reason for
    // ignoring it.
    std::ofstream(outside / "secret") << "\"secret\"";
    log::MemorySink logs;
    CloudKeyValueStore store(folder);
    ChangeLog changes(store);

    // Works without any earlier write because the store's constructor has already created the
    // folder.
    fs::create_symlink(outside / "secret", folder / "linked");
    // Only this file has an acceptable name with unusable content, so it is the one expected in
    // the log. The next two hold valid JSON under names that no key produces.
    std::ofstream(folder / "broken") << "{not json";
    std::ofstream(folder / ".tmp-half") << "\"x\"";
    std::ofstream(folder / "%2e.") << "\"x\"";
    // Written last, so waiting for it gives the store a chance to meet the other files first.
    std::ofstream(folder / "fine") << "\"ok\"";
    ASSERT_TRUE(main.pumpUntil([&] { return store.string("fine") == "ok"; }));
    main.settle();
    EXPECT_EQ(changes.keys(), std::set<std::string>{"fine"});
    EXPECT_EQ(store.dictionaryRepresentation().size(), 1u);
    EXPECT_TRUE(logs.contains("broken", "cloud"));
}

TEST(CloudKeyValueStore, SynchronizeReportsChangesMadeWhileNotWatching) {
    RealMainQueue main;
    const fs::path folder = freshFolder("cloud");
    CloudKeyValueStore store(folder);
    ChangeLog changes(store);
    {
        // A store that is gone by the time of the check; its writes land in the folder.
        CloudKeyValueStore other(folder);
        // The queue is not pumped between this write and synchronize(), so store has not yet
        // handled any file event for it.
        other.set("songHistoryRetentionDays", Value(30));
    }
    EXPECT_TRUE(store.synchronize());
    // The new value is readable as soon as synchronize() returns, before the queue is pumped
    // again.
    EXPECT_EQ(store.longLong("songHistoryRetentionDays"), 30);
    ASSERT_TRUE(main.pumpUntil([&] { return !changes.changes.empty(); }));
    EXPECT_EQ(changes.keys(), std::set<std::string>{"songHistoryRetentionDays"});
}

TEST(CloudKeyValueStore, MovingTheFolderIsAnAccountChange) {
    rt::VirtualTime vt;
    const fs::path a = freshFolder("a");
    const fs::path b = freshFolder("b");
    {
        // Fills the target folder through a separate store that is closed before the move.
        CloudKeyValueStore seed(b);
        seed.set("shared", Value(2));
        seed.set("onlyB", Value(true));
    }
    CloudKeyValueStore store(a);
    store.set("shared", Value(1));
    store.set("onlyA", Value("x"));
    ChangeLog changes(store);
    // The reported keys are the union of both folders' differences: "shared" goes from 1 to 2,
    // "onlyA" disappears and "onlyB" appears. They must come in a single notification, and are
    // compared as a set because their order is not part of the rule.
    store.setFolder(b);
    vt.runUntilIdle();
    ASSERT_EQ(changes.changes.size(), 1u);
    EXPECT_EQ(changes.changes[0].reason, CloudChangeReason::accountChange);
    EXPECT_EQ(std::set<std::string>(changes.changes[0].keys.begin(), changes.changes[0].keys.end()),
              (std::set<std::string>{"shared", "onlyA", "onlyB"}));
    EXPECT_EQ(store.longLong("shared"), 2);
    EXPECT_FALSE(store.object("onlyA"));
    EXPECT_EQ(store.folder(), b);
}

TEST(CloudKeyValueStore, WritesBeyondTheLimitsAreRefusedWithAQuotaViolation) {
    rt::VirtualTime vt;
    auto bus = std::make_shared<CloudKeyValueBus>();
    CloudKeyValueStore store(bus);
    ChangeLog changes(store);
    log::MemorySink logs;

    // Keys may have 1 to 64 bytes: 65 and 0 are refused, 64 is accepted. A refused key raises no
    // notification, which is why exactly one is expected at the end.
    EXPECT_FALSE(store.set(std::string(65, 'k'), Value(1)));
    EXPECT_FALSE(store.set("", Value(1)));
    EXPECT_TRUE(store.set(std::string(64, 'k'), Value(1)));

    EXPECT_TRUE(store.set("big", Value(Data(700 * 1024, 0))));
    // 700 KiB and 400 KiB together make 1,100 KiB, over the quota, although the new value alone
    // would fit. The refused value must not be readable afterwards.
    EXPECT_FALSE(store.set("bigger", Value(Data(400 * 1024, 0))));
    EXPECT_FALSE(store.object("bigger"));
    // Replacing a value counts its new size, not both.
    EXPECT_TRUE(store.set("big", Value(Data(760 * 1024, 1))));
    vt.runUntilIdle();
    ASSERT_EQ(changes.changes.size(), 1u);
    EXPECT_EQ(changes.changes[0].reason, CloudChangeReason::quotaViolationChange);
    EXPECT_EQ(changes.changes[0].keys, std::vector<std::string>{"bigger"});
    EXPECT_TRUE(logs.contains("quota", "cloud"));
}

TEST(CloudKeyValueStore, AValueTheFolderCannotTakeIsNotStoredAndTheOldOneStays) {
    rt::VirtualTime vt;
    const fs::path folder = freshFolder("cloud");
    CloudKeyValueStore store(folder);
    log::MemorySink logs;
    ASSERT_TRUE(store.set("favorites_v1", Value(Data{'[', ']'})));
    // A folder in the value's place: the rename onto it fails, even for root.
    fs::remove(folder / "list");
    // Makes the target name a directory, which a regular file cannot replace by rename.
    fs::create_directories(folder / "list" / "inside");
    // The write to disk decides the result: on failure the value must not remain in memory either,
    // or this store would disagree with others on the same folder.
    EXPECT_FALSE(store.set("list", Value(Data{'[', '1', ']'})));
    EXPECT_FALSE(store.object("list"));
    EXPECT_TRUE(logs.contains("Cannot write cloud value for key list", "cloud"));
    EXPECT_EQ(store.data("favorites_v1"), (Data{'[', ']'}));
}

TEST(CloudKeyValueBus, DevicesSeeEachOthersChangesThroughTheMainQueue) {
    rt::VirtualTime vt;
    auto bus = std::make_shared<CloudKeyValueBus>();
    // Set before any device exists, so both stores must pick it up when they are constructed,
    // without a queue run.
    bus->serverSet("existing", Value(1));
    CloudKeyValueStore mac(bus);
    CloudKeyValueStore laptop(bus);
    EXPECT_EQ(laptop.object("existing"), Value(1));  // a new device starts in sync
    ChangeLog macLog(mac);
    ChangeLog laptopLog(laptop);

    mac.set("bufferingMode", Value("relaxed"));
    EXPECT_FALSE(laptop.object("bufferingMode"));  // not before the main queue runs
    vt.runUntilIdle();
    EXPECT_EQ(laptop.string("bufferingMode"), "relaxed");
    ASSERT_EQ(laptopLog.changes.size(), 1u);
    EXPECT_EQ(laptopLog.changes[0].reason, CloudChangeReason::serverChange);
    EXPECT_EQ(laptopLog.changes[0].keys, std::vector<std::string>{"bufferingMode"});
    EXPECT_TRUE(macLog.changes.empty());

    // Last writer wins; a change already overtaken is not reported as a change.
    mac.set("k", Value(1));
    // Both writes happen before the queue runs. When the news of 1 is delivered to laptop, its
    // value is already 2, so laptop's log stays at one entry, while mac goes from 1 to 2 and
    // records "k".
    laptop.set("k", Value(2));
    vt.runUntilIdle();
    EXPECT_EQ(mac.object("k"), Value(2));
    EXPECT_EQ(laptop.object("k"), Value(2));
    EXPECT_EQ(macLog.keys(), std::set<std::string>{"k"});
    EXPECT_EQ(laptopLog.changes.size(), 1u);

    laptop.remove("bufferingMode");
    vt.runUntilIdle();
    EXPECT_FALSE(mac.object("bufferingMode"));
}

TEST(CloudKeyValueBus, TheServerSideAnnouncesAnyReason) {
    rt::VirtualTime vt;
    auto bus = std::make_shared<CloudKeyValueBus>();
    CloudKeyValueStore device(bus);
    ChangeLog changes(device);

    bus->serverSet("wifiBuffer", Value(6.0), CloudChangeReason::initialSyncChange);
    // Sends a reason and keys without changing a value. The two notifications must arrive
    // separately and in the order they were sent.
    bus->announce(CloudChangeReason::accountChange, {"a", "b"});
    vt.runUntilIdle();
    ASSERT_EQ(changes.changes.size(), 2u);
    EXPECT_EQ(changes.changes[0].reason, CloudChangeReason::initialSyncChange);
    EXPECT_EQ(changes.changes[0].keys, std::vector<std::string>{"wifiBuffer"});
    EXPECT_EQ(changes.changes[1].reason, CloudChangeReason::accountChange);
    EXPECT_EQ(changes.changes[1].keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(device.doubleValue("wifiBuffer"), 6.0);

    // A destroyed device is no longer told anything.
    {
        CloudKeyValueStore gone(bus);
        // The delivery to this device is still queued when the block destroys it; running the
        // queue afterwards must not reach the dead store.
        bus->serverSet("x", Value(1));
    }
    vt.runUntilIdle();
}

TEST(CloudKeyValueStoreStandard, FollowsTheLocationSetting) {
    rt::VirtualTime vt;
    // This store is shared by the whole process, so the first check relies on no location having
    // been set earlier in the same process.
    auto& store = CloudKeyValueStore::standard();
    EXPECT_EQ(store.folder(), appdirs::defaultCloudStoreDirectory());
    struct stat st {};
    ASSERT_EQ(::stat(appdirs::defaultCloudStoreDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Left in the default folder, to be found again once the store returns there at the end.
    store.set("here", Value(1));

    const fs::path synced = freshFolder("synced");
    {
        CloudKeyValueStore seed(synced);
        seed.set("there", Value(2));
    }
    ChangeLog changes(store);
    // The store follows the setting by itself; no call to setFolder() is needed. The queue run
    // delivers the resulting account change.
    SettingsStore::standard().set(CloudKeyValueStore::locationSettingKey, Value(synced.string()));
    vt.runUntilIdle();
    EXPECT_EQ(store.folder(), synced);
    EXPECT_EQ(store.longLong("there"), 2);
    EXPECT_FALSE(store.object("here"));
    ASSERT_EQ(changes.changes.size(), 1u);
    EXPECT_EQ(changes.changes[0].reason, CloudChangeReason::accountChange);

    // A relative path is not a location: the default applies again.
    SettingsStore::standard().set(CloudKeyValueStore::locationSettingKey, Value("relative"));
    // Checked without running the queue again: the folder switches during the settings write
    // itself.
    EXPECT_EQ(store.folder(), appdirs::defaultCloudStoreDirectory());
    EXPECT_EQ(store.longLong("here"), 1);
}
