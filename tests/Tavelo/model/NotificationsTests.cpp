/*
 * These tests check the notifications that parts of the app send each other, and the observable
 * details of the current station. Each post function packs its value into a notification, and a
 * matching reader takes it out again, answering with nothing if the key is missing or holds
 * another type. Posts are delivered while the virtual queue runs, so the tests run it until idle
 * before they look at what was received. CurrentStationInfo works without that queue: its setters
 * report a change and call observers at once.
 */
#include "Tavelo/model/CurrentStationInfo.h"
#include "Tavelo/model/Notifications.h"

#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavelo;

namespace {

// Records every notification of one name posted on a centre.
struct Recorder {
    // The observer captures this, so a Recorder must stay where it was built and must not be
    // copied or moved.
    Recorder(rt::NotificationCenter& center, const char* name)
        : token(center.addObserver(name, [this](const rt::Notification& n) { received.push_back(n); })) {}
    std::vector<rt::Notification> received;
    // Declared after the list, so the registration begins once the list exists and ends before it
    // is destroyed.
    rt::ObserverToken token;
};

}  // namespace

TEST(NotificationsTest, NamesAreTheirOwnTexts) {
    // Compares the characters, not the pointers, so the text itself is fixed.
    EXPECT_STREQ(notification::recentStationsDidChange, "recentStationsDidChange");
    EXPECT_STREQ(notification::playbackStateDidChange, "playbackStateDidChange");
    EXPECT_STREQ(notification::cancelSleepTimerFromShortcut, "cancelSleepTimerFromShortcut");
}

TEST(NotificationsTest, SongHistoryUpdatedCarriesEntryOnlyWhenKnown) {
    rt::VirtualTime vt;
    rt::NotificationCenter center;
    Recorder r(center, notification::songHistoryUpdated);
    postSongHistoryUpdated(SongHistoryEntryID{42}, center);
    postSongHistoryUpdated(std::nullopt, center);
    // Runs the queued deliveries. The counts below mean nothing before this.
    vt.runUntilIdle();
    ASSERT_EQ(r.received.size(), 2u);
    EXPECT_EQ(notificationEntryID(r.received[0]), SongHistoryEntryID{42});
    // An unknown entry leaves the payload empty, with no key that holds a blank value. Observers
    // can thus tell a general change from one to a known entry.
    EXPECT_TRUE(r.received[1].userInfo.empty());
    EXPECT_FALSE(notificationEntryID(r.received[1]));
}

TEST(NotificationsTest, EveryPayloadPostsAndReadsBack) {
    rt::VirtualTime vt;
    rt::NotificationCenter center;
    Recorder stations(center, notification::catalogStationsDidChange);
    Recorder play(center, notification::playStationFromShortcut);
    Recorder sleep(center, notification::setSleepTimerFromShortcut);
    const std::vector<Station> list = {Station{.name = "A", .streamURL = "http://a"}, Station{.name = "B", .streamURL = "http://b"}};
    postCatalogStationsDidChange(list, center);
    postPlayStationFromShortcut("0F8FAD5B-D9CB-469F-A165-70867728950E", center);
    postSetSleepTimerFromShortcut(30, center);
    vt.runUntilIdle();
    ASSERT_EQ(stations.received.size(), 1u);
    ASSERT_EQ(play.received.size(), 1u);
    ASSERT_EQ(sleep.received.size(), 1u);
    // The whole list travels in the payload, so both its order and each station's fields must
    // survive.
    EXPECT_EQ(notificationStations(stations.received[0]), list);
    EXPECT_EQ(notificationStationID(play.received[0]), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(notificationMinutes(sleep.received[0]), 30);
    // Each reader answers only for its own key.
    EXPECT_FALSE(notificationMinutes(play.received[0]));
    EXPECT_FALSE(notificationStationID(sleep.received[0]));
}

TEST(NotificationsTest, ReadersRejectValuesOfAnotherType) {
    // Each key is right but its value has a near miss of a type: digits as text, a number for an
    // id, a bare integer instead of SongHistoryEntryID, and a single station instead of a list.
    // The readers must not convert any of these.
    const rt::Notification wrong{notification::setSleepTimerFromShortcut,
                                 {{userInfoKey::minutes, std::string("30")},
                                  {userInfoKey::stationID, 7},
                                  {userInfoKey::entryID, std::int64_t{1}},
                                  {userInfoKey::stations, Station{}}}};
    EXPECT_FALSE(notificationMinutes(wrong));
    EXPECT_FALSE(notificationStationID(wrong));
    EXPECT_FALSE(notificationEntryID(wrong));
    EXPECT_FALSE(notificationStations(wrong));
    // A payload without the key gives the same answer as one of the wrong type.
    EXPECT_FALSE(notificationMinutes(rt::Notification{notification::setSleepTimerFromShortcut, {}}));
}

TEST(CurrentStationInfoTest, NotifiesOnlyOnRealChange) {
    CurrentStationInfo info;
    int stationChanges = 0;
    int artistChanges = 0;
    int titleChanges = 0;
    int artworkChanges = 0;
    // Registering does not call the observer: the counters below match the number of changes
    // alone. The returned values are held until the end of the test.
    auto c1 = info.observeStation([&](const auto&) { ++stationChanges; });
    auto c2 = info.observeArtist([&](const auto&) { ++artistChanges; });
    auto c3 = info.observeTitle([&](const auto&) { ++titleChanges; });
    auto c4 = info.observeAlbumArtworkURL([&](const auto&) { ++artworkChanges; });

    Station station{.name = "A", .streamURL = "http://a"};
    EXPECT_TRUE(info.setStation(station));
    EXPECT_FALSE(info.setStation(Station(station)));  // equal by station equality
    Station renamed = station;
    renamed.name = "B";
    // The stream is the same and only the name differs, which still counts as a change.
    EXPECT_TRUE(info.setStation(renamed));
    EXPECT_EQ(info.station()->name, "B");
    EXPECT_TRUE(info.setStation(std::nullopt));
    EXPECT_FALSE(info.setStation(std::nullopt));
    // Three of the five calls changed something: the first station, the new name and the removal.
    // The equal station and the second removal did not.
    EXPECT_EQ(stationChanges, 3);

    EXPECT_TRUE(info.setArtist("Artist"));
    EXPECT_FALSE(info.setArtist("Artist"));
    EXPECT_TRUE(info.setArtist(std::nullopt));
    EXPECT_TRUE(info.setArtist(""));  // empty text is present, not absent
    EXPECT_EQ(artistChanges, 3);

    // The title starts out absent, so clearing it changes nothing and no observer is called.
    EXPECT_FALSE(info.setTitle(std::nullopt));
    EXPECT_TRUE(info.setTitle("Song"));
    EXPECT_EQ(titleChanges, 1);

    EXPECT_TRUE(info.setAlbumArtworkURL("http://art/1.jpg"));
    EXPECT_FALSE(info.setAlbumArtworkURL("http://art/1.jpg"));
    EXPECT_TRUE(info.setAlbumArtworkURL("http://art/2.jpg"));
    EXPECT_EQ(artworkChanges, 2);
    EXPECT_EQ(info.albumArtworkURL(), "http://art/2.jpg");
}
