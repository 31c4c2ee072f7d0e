/*
 * Runs the search service against real database files in the temp directory and checks when it
 * moves to a replaced catalog. The fixture installs files, builds services on one shared
 * notification center, and turns their asynchronous answers into plain values by pumping until a
 * result arrives. Through the shared path, timestamp and gate, a test can swap the catalog while a
 * search is held halfway.
 */
#include "Tavelo/catalog/CatalogSearchService.h"

#include "tests/support/CatalogFixture.h"
#include "tests/support/MainQueuePump.h"

#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/Task.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using test::CatalogFixture;

class CatalogSearchServiceTest : public ::testing::Test {
protected:
    rt::VirtualTime vt;
    rt::NotificationCenter center;
    fs::path path = fs::temp_directory_path() / "catalog-service.db";
    std::mutex mutex;
    std::string timestamp = "t1";
    // While set, the next read of the timestamp waits for it (on the service's queue).
    std::shared_future<void> gate;
    std::atomic<bool> gateReached{false};

    void TearDown() override { fs::remove(path); }

    std::shared_ptr<CatalogSearchService> make() {
        CatalogSearchService::Options options;
        options.reader.databasePath = path;
        // The callback captures this and the center goes in as a raw pointer, so a service must
        // not outlive the fixture. The tests keep theirs in locals, which end first.
        options.reader.installedTimestamp = [this]() -> std::optional<std::string> {
            std::shared_future<void> wait;
            std::string value;
            {
                std::lock_guard lock(mutex);
                value = timestamp;
                // Taking the gate out makes it one-shot: later reads find an empty future and go
                // on. The value is copied before the wait, so a held read still returns "t1" after
                // the test sets "t2".
                wait = std::exchange(gate, {});
            }
            // Waits outside the lock, or the test could not change the timestamp meanwhile.
            if (wait.valid()) {
                gateReached = true;
                wait.wait();
            }
            return value;
        };
        options.center = &center;
        return std::make_shared<CatalogSearchService>(options);
    }
    void install(std::vector<std::string> names) {
        std::vector<catalog::CatalogSourceStation> stations;
        int i = 0;
        for (auto& name : names) {
            ++i;
            stations.push_back(CatalogFixture::station(i, std::move(name)));
        }
        const fs::path next = path.string() + ".next";
        CatalogFixture::write(next, stations);
        // The rename puts a finished file in place, so the path never shows a half-written
        // catalog.
        fs::rename(next, path);
    }
    template <class T>
    T await(std::function<rt::Async<T>()> call) {
        std::optional<T> result;
        // The lambda captures nothing because the closure dies with this statement; what the
        // coroutine needs lives in its parameters.
        rt::Task task = [](std::function<rt::Async<T>()> call, std::optional<T>* out) -> rt::Task {
            T value = co_await call();
            out->emplace(std::move(value));
        }(std::move(call), &result);
        // When T is itself an optional, a nullopt answer still fills the outer one and ends the
        // pumping.
        EXPECT_TRUE(test::pumpUntil(vt, [&] { return result.has_value(); }));
        return result.value_or(T{});
    }
    static std::vector<std::string> names(const std::vector<Station>& stations) {
        std::vector<std::string> out;
        for (const auto& s : stations) out.push_back(s.name);
        return out;
    }
};

TEST_F(CatalogSearchServiceTest, EveryInstanceReadsTheNewCatalogAfterTheUpdateNotice) {
    install({"Old One"});
    auto a = make();
    auto b = make();
    EXPECT_EQ(await<std::int64_t>([&] { return a->totalStationCount(); }), 1);
    EXPECT_EQ(await<std::int64_t>([&] { return b->totalStationCount(); }), 1);
    install({"New One", "New Two"});
    // Cached until the notice, even with the same recorded timestamp.
    EXPECT_EQ(await<std::int64_t>([&] { return a->totalStationCount(); }), 1);
    // One post must move both services from one station to two, with the timestamp at "t1"
    // throughout.
    center.post(CatalogSearchService::kCatalogDidUpdateNotification);
    EXPECT_EQ(await<std::int64_t>([&] { return a->totalStationCount(); }), 2);
    EXPECT_EQ(await<std::int64_t>([&] { return b->totalStationCount(); }), 2);
    const auto found = await<std::vector<Station>>([&] { return b->search("new", std::nullopt, std::nullopt, 10, 0); });
    EXPECT_EQ(names(found), (std::vector<std::string>{"New One", "New Two"}));
}

TEST_F(CatalogSearchServiceTest, ASearchRunningAcrossTheUpdateEndsOnTheOldFile) {
    install({"Old One"});
    auto service = make();
    EXPECT_EQ(await<std::int64_t>([&] { return service->totalStationCount(); }), 1);

    std::promise<void> release;
    {
        std::lock_guard lock(mutex);
        gate = release.get_future().share();
    }
    std::optional<std::vector<Station>> across;
    // Started without await(), which would pump for an answer that cannot come until the gate
    // opens.
    rt::Task task = [](std::shared_ptr<CatalogSearchService> s, std::optional<std::vector<Station>>* out) -> rt::Task {
        std::vector<Station> found = co_await s->search("one", std::nullopt, std::nullopt, 10, 0);
        out->emplace(std::move(found));
    }(service, &across);
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return gateReached.load(); }));
    install({"New One"});
    {
        std::lock_guard lock(mutex);
        timestamp = "t2";
    }
    // The notice goes out while the search is still held; releasing first could let it finish
    // before the update.
    center.post(CatalogSearchService::kCatalogDidUpdateNotification);
    release.set_value();
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return across.has_value(); }));
    EXPECT_EQ(names(*across), (std::vector<std::string>{"Old One"}));
    const auto after = await<std::vector<Station>>([&] { return service->search("one", std::nullopt, std::nullopt, 10, 0); });
    EXPECT_EQ(names(after), (std::vector<std::string>{"New One"}));
}

// await() also returns an empty T when pumping gives up, but its own check then fails, so a hang
// cannot pass as an empty answer.
TEST_F(CatalogSearchServiceTest, NoCatalogAnswersEmpty) {
    auto service = make();
    EXPECT_TRUE(await<std::vector<Station>>([&] { return service->search("x", "DE", "jazz", 10, 0); }).empty());
    EXPECT_TRUE(await<std::set<std::string>>([&] { return service->availableCountryCodes(); }).empty());
    EXPECT_FALSE(await<std::optional<Station>>([&] { return service->station(Uuid::random()); }));
    EXPECT_TRUE(await<std::vector<CatalogStationStream>>([&] { return service->catalogStreams(Uuid::random()); }).empty());
    EXPECT_TRUE(await<std::vector<CatalogTag>>([&] { return service->availableTags(std::nullopt, 40); }).empty());
}

}  // namespace
}  // namespace tavelo
