// The History tab's artwork popover in the panel as the program shows it
// (offscreen, software scene graph): the row's thumbnail, then in the popover
// the thumbnail until the full-size artwork from a loopback server replaces it;
// open, close and open again ask the server once. Esc closes the tab's
// popovers before the panel.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/ui/PanelWindow.h"
#include "Tavelo/history/SongHistoryContainer.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/ui/views/ArtworkImages.h"
#include "Tavelo/panel/views/PanelController.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "tests/support/ImageServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/StandInModels.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tavelo {
namespace {

using test::settle;
using test::visualChildren;

// One click point drives the popover: open, close, open. The image source tells thumbnail from
// full artwork, and the server's request log shows how often it was asked.
TEST(HistoryArtworkView, ThumbnailThenTheFullArtworkFetchedOnceAndEscClosesPopoversBeforeThePanel) {
    test::shellViewApplication();
    test::StandInModels models;
    // Set before the panel is built, as are the stored song and the server's route, so the tab
    // finds them when it is chosen.
    models.settings.set("songHistoryEnabled", true);
    test::LoopbackHttpServer server;
    // 300 pixels against the thumbnail's 48, so the width alone says which image the popover
    // holds.
    server.route("/full.png", test::LoopbackHttpServer::Reply::text(test::pngOf(300, 300), "image/png"));
    const auto dir = std::filesystem::path(std::getenv("HOME")) / "history-artwork-view";
    // Starts from an empty store, so the song inserted below is the only one and its row the only
    // one with artwork to find.
    std::filesystem::remove_all(dir);
    auto history = makeSongHistoryContainer(dir);
    SongHistoryEntry entry;
    entry.title = "Song";
    entry.artist = "Artist";
    entry.stationName = "Radio";
    entry.timestamp = std::chrono::system_clock::now() - std::chrono::minutes(1);
    const std::string thumbnail = test::pngOf(48, 48);
    entry.thumbnail = std::vector<std::uint8_t>(thumbnail.begin(), thumbnail.end());
    entry.artworkURL = server.url("/full.png");
    ASSERT_TRUE(history->mainContext().insert(entry));

    DesktopShell::Options options;
    options.history = history;
    const auto shell = test::shownPanel(models, options);
    shell->controller().selectTab(static_cast<int>(MacPanelTab::history));
    QQuickItem* artwork = nullptr;
    ASSERT_TRUE(test::settleUntil([&] {
        // Cleared on each try, so a pointer from an earlier pass is never kept if the view has
        // rebuilt its rows.
        artwork = nullptr;
        // Header rows hold a hidden square too.
        for (QQuickItem* found : visualChildren(shell->window().contentItem(), QStringLiteral("historyArtwork")))
            if (found->isVisible()) artwork = found;
        return artwork != nullptr;
    })) << shell->controller().content().toStdString();
    QObject* popover = artwork->findChild<QObject*>(QStringLiteral("songArtworkPopover"));
    ASSERT_TRUE(popover);
    // The property holds a key into ArtworkImages rather than pixels. It is kept to notice when
    // the popover switches to another image.
    const QString thumbnailSource = popover->property("image").toString();
    EXPECT_FALSE(ArtworkImages::shared().get(thumbnailSource).isNull()) << thumbnailSource.toStdString();

    // Mouse events take window coordinates, so the item's centre is mapped to the scene. The same
    // point serves all three clicks, which relies on the row staying in place.
    const QPoint centre = artwork->mapToScene(QPointF(artwork->width() / 2, artwork->height() / 2)).toPoint();
    const auto click = [&] {
        QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier, centre);
        settle();
    };
    click();
    EXPECT_TRUE(popover->property("visible").toBool());
    // The full image arrives from the server some turns after the popover opens, so the test waits
    // for the key to change before reading the size.
    ASSERT_TRUE(test::settleUntil([&] { return popover->property("image").toString() != thumbnailSource; }));
    const QImage full = ArtworkImages::shared().get(popover->property("image").toString());
    EXPECT_EQ(full.width(), 300);
    const QImage shown = shell->window().grabWindow();
    // The picture is written only when the environment names a folder; the grab itself happens
    // either way.
    if (const char* out = std::getenv("TAVELO_VIEW_SHOTS")) shown.save(QString::fromUtf8(out) + "/history-artwork-full.png");
    click();
    EXPECT_FALSE(popover->property("visible").toBool());
    click();
    EXPECT_TRUE(popover->property("visible").toBool());
    // Gives a wrongly repeated fetch a chance to reach the server before its requests are counted.
    settle();
    EXPECT_EQ(ArtworkImages::shared().get(popover->property("image").toString()).width(), 300);
    // Two openings, one request: the second showed the 300-pixel image without asking again.
    EXPECT_EQ(server.requestsFor("/full.png").size(), 1u);

    // Esc closes an open popover of the tab, artwork or filter, before the panel.
    const auto esc = [&] {
        QTest::keyClick(&shell->window(), Qt::Key_Escape);
        settle();
    };
    esc();
    EXPECT_FALSE(popover->property("visible").toBool());
    EXPECT_TRUE(shell->window().isVisible());
    QQuickItem* days = nullptr;
    // The last match wins; the assert below catches a filter that was not found.
    for (QQuickItem* found : visualChildren(shell->window().contentItem(), QStringLiteral("dayFilter"))) days = found;
    ASSERT_TRUE(days);
    QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier,
                      days->mapToScene(QPointF(days->width() / 2, days->height() / 2)).toPoint());
    settle();
    QObject* dayPopover = days->findChild<QObject*>(QStringLiteral("dayPopover"));
    ASSERT_TRUE(dayPopover);
    // Must hold before Esc is pressed: with no popover open, that key would close the panel and
    // the checks after it would mislead.
    ASSERT_TRUE(dayPopover->property("visible").toBool());
    esc();
    EXPECT_FALSE(dayPopover->property("visible").toBool());
    EXPECT_TRUE(shell->window().isVisible());
    // The third Esc finds no popover open, so this one hides the panel. The first closed the
    // artwork, the second the day filter.
    esc();
    EXPECT_FALSE(shell->window().isVisible());
}

}  // namespace
}  // namespace tavelo
