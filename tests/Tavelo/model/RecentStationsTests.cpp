/*
 * Exercises the recent-stations store against a settings file and a private notification center. A
 * recording or removal that changes the list has to show up in three places: the in-memory order,
 * the stored JSON and one posted notification, which the fixture counts in posts. Several tests
 * open a second store over the same settings to prove that the list was written and not just held
 * in memory.
 */
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/RecentStationsStore.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace tavelo;

namespace {

class RecentStationsTest : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME must be set, because getenv's result goes straight into a path. The test's
    // name goes into the file name, so stores of different tests do not read each other's lists.
    RecentStationsTest()
        : settings(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) /
                   ("recent-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json")),
          token(center.addObserver(notification::recentStationsDidChange, [this](const rt::Notification&) { ++posts; })) {}

    static Station station(const std::string& name) { return Station{.name = name, .streamURL = "http://" + name}; }

    std::vector<std::string> names(const RecentStationsStore& store) const {
        std::vector<std::string> out;
        for (const auto& s : store.stations()) out.push_back(s.name);
        return out;
    }

    std::string storedText() const {
        auto data = settings.data(RecentStationsStore::key);
        return data ? std::string(data->begin(), data->end()) : std::string();
    }

    rt::VirtualTime vt;
    foundation::SettingsStore settings;
    rt::NotificationCenter center;
    int posts = 0;
    // Members are built in declaration order and destroyed in reverse: the token comes last
    // because its registration needs center and its callback uses posts.
    rt::ObserverToken token;
};

}  // namespace

TEST_F(RecentStationsTest, RecordingMovesAStationToTheFrontAndPersists) {
    RecentStationsStore store(settings, center);
    const Station a = station("A");
    const Station b = station("B");
    store.record(a);
    store.record(b);
    // A comes back to the front without a second entry, giving A, B; the move is a change, so it
    // posts as the third recording.
    store.record(a);
    EXPECT_EQ(names(store), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(posts, 3);

    store.record(a);  // already at the front, unchanged
    EXPECT_EQ(posts, 3);
    Station renamed = a;
    renamed.name = "A2";
    store.record(renamed);  // same identifier, new fields: replaces the entry
    EXPECT_EQ(names(store), (std::vector<std::string>{"A2", "B"}));
    EXPECT_EQ(posts, 4);

    RecentStationsStore reloaded(settings, center);
    EXPECT_EQ(reloaded.stations(), store.stations());
    EXPECT_EQ(Station::decodeList(storedText()), store.stations());
}

TEST_F(RecentStationsTest, KeepsTheTwentyMostRecent) {
    RecentStationsStore store(settings, center);
    // The twenty-first recording pushes out S1, the oldest, leaving S21 down to S2; dropping it
    // posts nothing extra, so 21 recordings give 21 posts.
    for (int i = 1; i <= 21; ++i) store.record(station("S" + std::to_string(i)));
    ASSERT_EQ(store.stations().size(), 20u);
    EXPECT_EQ(store.stations().front().name, "S21");
    EXPECT_EQ(store.stations().back().name, "S2");
    EXPECT_EQ(posts, 21);
}

TEST_F(RecentStationsTest, UnplayableStationIsNotRecorded) {
    RecentStationsStore store(settings, center);
    store.record(station("A"));
    const std::string before = storedText();
    Station silent = station("Silent");
    silent.streamURL = "  ";
    store.record(silent);
    Station deadStreams = station("Dead");
    // The station's own URL is filled in, but its single listed stream is marked unplayable, and
    // the own URL is not a fallback once streams are listed.
    deadStreams.catalogStreams = std::vector{FavoriteStationStream{.streamURL = "http://dead"}};
    deadStreams.catalogStreams->front().playable = false;
    store.record(deadStreams);
    EXPECT_EQ(names(store), std::vector<std::string>{"A"});
    EXPECT_EQ(storedText(), before);
    EXPECT_EQ(posts, 1);
}

TEST_F(RecentStationsTest, RemovePostsOnlyWhenSomethingWent) {
    RecentStationsStore store(settings, center);
    const Station a = station("A");
    store.record(a);
    store.record(station("B"));
    store.remove(Uuid::random());
    EXPECT_EQ(posts, 2);
    store.remove(a.id);
    EXPECT_EQ(names(store), std::vector<std::string>{"B"});
    EXPECT_EQ(posts, 3);
    EXPECT_EQ(RecentStationsStore(settings, center).stations().size(), 1u);
}

TEST_F(RecentStationsTest, CorruptDataReadsAsEmptyAndIsOverwrittenByTheNextRecording) {
    // Valid JSON whose entry lacks streamURL; one bad entry makes the whole list unreadable.
    const std::string corrupt = R"([{"name":"A"}])";
    settings.set(RecentStationsStore::key, foundation::Data(corrupt.begin(), corrupt.end()));
    RecentStationsStore store(settings, center);
    EXPECT_TRUE(store.stations().empty());
    EXPECT_EQ(storedText(), corrupt);  // left alone until a change
    store.record(station("B"));
    EXPECT_EQ(names(RecentStationsStore(settings, center)), std::vector<std::string>{"B"});
}
