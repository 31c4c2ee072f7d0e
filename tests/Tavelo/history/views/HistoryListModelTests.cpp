/*
 * Drives the history list model over a store on disk, with a virtual clock and a local image
 * server, and looks at what a view would see: rows, signals, opened links and artwork. Tests add
 * songs straight to the store, call appeared, and let settle pump the loading to its end before
 * they read rows. Later changes reach the model through notifications or its own methods, and
 * loading they start has to be settled as well.
 */
#include "Tavelo/history/views/HistoryListModel.h"

#include "Tavelo/model/Notifications.h"

#include "Platform/runtime/VirtualTime.h"
#include "Platform/text/Calendar.h"
#include "Tavelo/ui/views/ArtworkImages.h"
#include "tests/support/ImageServer.h"
#include "tests/support/MainQueuePump.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HistoryListModelTest : public ::testing::Test {
protected:
    HistoryListModelTest() {
        const fs::path dir = fs::path(std::getenv("HOME")) / "history-list-model";
        fs::remove_all(dir);
        container = makeSongHistoryContainer(dir);
        // Midday: entries an hour or two old stay under "Today" whenever the test runs.
        vt.clock().setWallNow(*text::Calendar::current().startOfDay(std::chrono::system_clock::now()) + 12h);
        HistoryListModel::Services services;
        services.container = container;
        services.center = &center;
        services.imageCache = images.cache;
        services.openLink = [this](const std::string& url) { opened.push_back(url); };
        model = std::make_unique<HistoryListModel>(services);
    }
    // Writes to the store without telling the model; the song shows after the next load, or once
    // postSongHistoryUpdated is called with the returned id. The age is counted back from the
    // virtual clock.
    SongHistoryEntryID add(const std::string& title, rt::Duration ago, std::optional<std::string> link = {},
                           std::optional<std::string> artwork = {}) {
        SongHistoryEntry e;
        e.artworkURL = std::move(artwork);
        e.title = title;
        e.artist = "Artist";
        e.stationName = "Radio";
        e.timestamp = vt.clock().wallNow() - ago;
        e.appleMusicURL = std::move(link);
        return *container->mainContext().insert(e);
    }
    void settle() {
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return !model->viewModel().isLoading(); }));
        vt.runUntilIdle();
    }
    // Headings are rows too: with songs of one day, row 0 is "Today" and the songs begin at row 1.
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (int i = 0; i < model->rowCount(); ++i) out.push_back(model->data(model->index(i), HistoryListModel::TitleRole).toString());
        return out;
    }

    // The row's full-size artwork once it has come, else a null image.
    QImage fullImage(int row) const {
        // The model gives out a key, not a picture; the picture is looked up under it in the
        // shared artwork images.
        return ArtworkImages::shared().get(model->data(model->index(row), HistoryListModel::FullImageRole).toString());
    }
    bool waitForFullImage(int row) {
        return test::pumpUntil(vt, [&] { return !fullImage(row).isNull(); }, std::chrono::seconds(3));
    }

    // model is declared after the server, clock, center and container so that it is destroyed
    // before them; it was given the center as a plain pointer.
    test::ImageServer images;
    rt::VirtualTime vt;
    rt::NotificationCenter center;
    std::shared_ptr<SongHistoryContainer> container;
    std::unique_ptr<HistoryListModel> model;
    std::vector<std::string> opened;
};

TEST_F(HistoryListModelTest, ARecordedSongIsInsertedAtItsPlaceWithoutAReset) {
    add("Older", 2h);
    add("Old", 1h);
    model->appeared();
    settle();
    EXPECT_EQ(titles(), (std::vector<QString>{"Today", "Old", "Older"}));
    // Attached after the first load, so only the changes that follow are counted.
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
    postSongHistoryUpdated(add("New", 1min), center);
    settle();
    EXPECT_EQ(titles(), (std::vector<QString>{"Today", "New", "Old", "Older"}));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    // Argument 1 of rowsInserted is the first new row: the newest song goes right below the
    // heading in row 0.
    EXPECT_EQ(inserts.front().at(1).toInt(), 1);
    // Refresh reloads: a song written without announcement shows after it.
    add("Quiet", 30s);
    center.post(notification::historyRefreshRequested);
    settle();
    EXPECT_EQ(titles(), (std::vector<QString>{"Today", "Quiet", "New", "Old", "Older"}));
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(HistoryListModelTest, AViewAskingWhileRowsChangeReadsTheCurrentEntries) {
    add("Older", 2h, std::string("https://music.apple.com/s/older"));
    add("Old", 1h, std::string("https://music.apple.com/s/old"));
    model->appeared();
    settle();
    // A view reads its rows' entries as soon as it hears of a change (swipe
    // controllers, menu titles); the rebuilt view model has already let go of
    // the old ones by then.
    std::vector<QString> heard;
    // Runs inside the model's own change signals and asks about every row at that moment, the
    // heading included.
    const auto read = [&] {
        for (int r = 0; r < model->rowCount(); ++r) {
            model->swipeRow(r);
            heard.push_back(model->listenTitle(r));
        }
    };
    QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, read);
    QObject::connect(model.get(), &QAbstractItemModel::rowsRemoved, read);
    postSongHistoryUpdated(add("New", 1min), center);
    settle();
    ASSERT_EQ(titles(), (std::vector<QString>{"Today", "New", "Old", "Older"}));
    // Row 2 is "Old": the heading and "New" come before it.
    model->deleteRow(2);
    settle();
    EXPECT_EQ(titles(), (std::vector<QString>{"Today", "New", "Older"}));
    ASSERT_FALSE(heard.empty());
    // The heading and "New" have no link and give an empty title. The check above keeps this loop
    // from passing with nothing heard.
    for (const QString& title : heard) EXPECT_TRUE(title.isEmpty() || title == "Apple Music") << title.toStdString();
}

TEST_F(HistoryListModelTest, TheEmptyStateAndASpacesSearch) {
    model->appeared();
    settle();
    EXPECT_TRUE(model->showsEmptyState());
    model->setSearchText("   ");
    // Spaces count as a search text, so the list no longer presents itself as an empty history.
    EXPECT_FALSE(model->showsEmptyState());
}

TEST_F(HistoryListModelTest, OnlyWebLinksLeaveAndTheMenuNamesTheService) {
    add("Web", 3min, "https://music.apple.com/s/1");
    add("Script", 2min, "javascript:alert(1)");
    add("File", 1min, "file:///etc/passwd");
    model->appeared();
    settle();
    ASSERT_EQ(titles(), (std::vector<QString>{"Today", "File", "Script", "Web"}));
    // The script and file addresses are tried twice, through their rows and then directly, and
    // just the web link may arrive.
    for (int row = 1; row <= 3; ++row) model->openRow(row);
    model->openLink(QStringLiteral("javascript:alert(1)"));
    model->openLink(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://music.apple.com/s/1"});
    EXPECT_EQ(model->listenTitle(3), "Apple Music");
    EXPECT_EQ(model->listenTitle(1), "");
}

TEST_F(HistoryListModelTest, APageMoreIsAppended) {
    for (int i = 0; i < 250; ++i) add("Song " + std::to_string(i), std::chrono::seconds(10 * i + 10));
    model->appeared();
    settle();
    // The heading plus a first page of 100 songs. Two more pages bring 100 and 50, hence 251 rows
    // at the end. The oldest song is 2500 seconds old, so at midday all of them share one heading.
    EXPECT_EQ(model->rowCount(), 101);
    EXPECT_TRUE(model->canLoadMore());
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    model->loadMore();
    settle();
    model->loadMore();
    settle();
    EXPECT_EQ(model->rowCount(), 251);
    EXPECT_FALSE(model->canLoadMore());
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(HistoryListModelTest, TheFullArtworkComesOnceAndOnlyWithinTheDecodeLimits) {
    struct Case {
        const char* path;
        std::string body;
        int width;  // of the image shown; 0: the popover keeps the thumbnail
    };
    // The second body is no picture although it is served as one, and the third has few pixels in
    // all but is 5000 wide.
    const std::vector<Case> cases{
        {"/art.png", test::pngOf(600, 400), 600},
        {"/not-an-image.png", "no picture here", 0},
        {"/too-wide.png", test::pngOf(5000, 2), 0},
    };
    for (const auto& c : cases) images.server.route(c.path, test::LoopbackHttpServer::Reply::text(c.body, "image/png"));
    // Later cases get newer times and so stand higher: case 0 lands in row 3 and case 2 in row 1,
    // which gives the 3 - i used below.
    for (std::size_t i = 0; i < cases.size(); ++i) add(cases[i].path, std::chrono::minutes(10 - i), {}, images.server.url(cases[i].path));
    model->appeared();
    settle();
    ASSERT_EQ(model->rowCount(), 4);  // newest first, under "Today"
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const int row = 3 - static_cast<int>(i);
        ASSERT_EQ(titles()[static_cast<std::size_t>(row)], c.path);
        // Open, close and open again while it loads, then once more after.
        model->loadFullArtwork(row);
        model->loadFullArtwork(row);
        ASSERT_TRUE(test::pumpUntil(vt, [&] { return images.requests(c.path) == 1; })) << c.path;
        // A refused picture gives nothing to wait for, so it gets a short span in which a wrong
        // one could still turn up.
        test::pumpUntil(vt, [&] { return !fullImage(row).isNull(); }, std::chrono::milliseconds(c.width > 0 ? 3000 : 300));
        model->loadFullArtwork(row);
        // The condition is never met: this just pumps for 100 ms, giving an unwanted second
        // request time to be counted.
        test::pumpUntil(vt, [] { return false; }, std::chrono::milliseconds(100));
        // A null image has width 0, which is what the refused cases expect.
        EXPECT_EQ(fullImage(row).width(), c.width) << c.path;
        EXPECT_EQ(images.requests(c.path), 1u) << c.path;
    }
    // A new History view finds the artwork in the cache: no further request.
    HistoryListModel::Services services;
    services.container = container;
    services.center = &center;
    // Both models share this cache, which is what spares the new one a request.
    services.imageCache = images.cache;
    HistoryListModel second(services);
    second.appeared();
    // settle watches the fixture's own model, so this one is awaited by its row count.
    ASSERT_TRUE(test::pumpUntil(vt, [&] { return second.rowCount() == 4; }));
    second.loadFullArtwork(3);
    ASSERT_TRUE(test::pumpUntil(vt, [&] {
        return !ArtworkImages::shared().get(second.data(second.index(3), HistoryListModel::FullImageRole).toString()).isNull();
    }));
    EXPECT_EQ(images.requests("/art.png"), 1u);
}

// An artwork address whose Base64 name runs past 128 characters is found under
// the name the image cache writes, and one that shares those first 128 with it
// is still another picture.
TEST_F(HistoryListModelTest, ALongArtworkAddressIsFoundUnderTheNameTheCacheWrites) {
    // Base64 turns 96 bytes into 128 characters. The stem alone has 151, so both addresses agree
    // past that point and only what follows can tell them apart.
    const std::string stem = "/" + std::string(150, 'a');
    const std::string onDisk = images.server.url(stem + "-disk.png");
    const std::string served = images.server.url(stem + "-served.png");
    ASSERT_GT(onDisk.size(), 96u);  // Base64 of more than 96 bytes is longer than 128 characters
    ASSERT_EQ(onDisk.substr(0, 96), served.substr(0, 96));
    // Put on disk and not routed on the server, so the picture has to come from the cache.
    ASSERT_TRUE(images.putOnDisk(onDisk, test::pngOf(30, 30)));
    images.server.route(stem + "-served.png", test::LoopbackHttpServer::Reply::text(test::pngOf(40, 40), "image/png"));
    add("Disk", 2min, {}, onDisk);
    add("Served", 1min, {}, served);
    model->appeared();
    settle();
    ASSERT_EQ(titles(), (std::vector<QString>{"Today", "Served", "Disk"}));
    model->loadFullArtwork(2);
    model->loadFullArtwork(1);
    ASSERT_TRUE(waitForFullImage(2));
    ASSERT_TRUE(waitForFullImage(1));
    // The differing widths show that neither address was given the other's picture.
    EXPECT_EQ(fullImage(2).width(), 30);
    EXPECT_EQ(fullImage(1).width(), 40);
    EXPECT_EQ(images.requests(stem + "-disk.png"), 0u);
    EXPECT_EQ(images.requests(stem + "-served.png"), 1u);
}

}  // namespace
}  // namespace tavelo
