#include "Tavelo/history/views/HistoryListModel.h"

#include "Tavelo/model/Notifications.h"

#include "Platform/runtime/VirtualTime.h"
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
        // Noon: songs of the last hours fall on today whenever the tests run.
        vt.clock().setWallNow(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + 12h);
        HistoryListModel::Services services;
        services.container = container;
        services.center = &center;
        services.openLink = [this](const std::string& url) { opened.push_back(url); };
        model = std::make_unique<HistoryListModel>(services);
    }
    SongHistoryEntryID add(const std::string& title, rt::Duration ago, std::optional<std::string> link = {}) {
        SongHistoryEntry e;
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
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (int i = 0; i < model->rowCount(); ++i) out.push_back(model->data(model->index(i), HistoryListModel::TitleRole).toString());
        return out;
    }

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
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
    postSongHistoryUpdated(add("New", 1min), center);
    settle();
    EXPECT_EQ(titles(), (std::vector<QString>{"Today", "New", "Old", "Older"}));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts.front().at(1).toInt(), 1);
    // Refresh reloads: a song written without announcement shows after it.
    add("Quiet", 30s);
    center.post(notification::historyRefreshRequested);
    settle();
    EXPECT_EQ(titles(), (std::vector<QString>{"Today", "Quiet", "New", "Old", "Older"}));
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(HistoryListModelTest, TheEmptyStateAndASpacesSearch) {
    model->appeared();
    settle();
    EXPECT_TRUE(model->showsEmptyState());
    model->setSearchText("   ");
    EXPECT_FALSE(model->showsEmptyState());
}

TEST_F(HistoryListModelTest, OnlyWebLinksLeaveAndTheMenuNamesTheService) {
    add("Web", 3min, "https://music.apple.com/s/1");
    add("Script", 2min, "javascript:alert(1)");
    add("File", 1min, "file:///etc/passwd");
    model->appeared();
    settle();
    ASSERT_EQ(titles(), (std::vector<QString>{"Today", "File", "Script", "Web"}));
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

}  // namespace
}  // namespace tavelo
