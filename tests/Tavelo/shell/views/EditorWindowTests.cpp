// The station editor and the restore window as the program shows them,
// rendered offscreen: what a catalog favorite's editor shows, and a backup of
// an unsupported version refused in the restore window.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Tavelo/panel/PanelActions.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "BackupFiles.h"
#include "ShownPanel.h"
#include "ShellViewTestSupport.h"
#include "tests/support/StandInModels.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tavelo {
namespace {

using test::settle;

// The texts of the visible Text items below `root`, in tree order.
void visibleTexts(QQuickItem* root, QStringList& out) {
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible()) continue;
        if (child->inherits("QQuickText")) out << child->property("text").toString();
        visibleTexts(child, out);
    }
}

class EditorWindows : public test::PanelWithDialogs {
protected:
    QStringList editorTexts() {
        QStringList texts;
        for (QQuickItem* child : shell->window().rootObject()->childItems()) visibleTexts(child, texts);
        return texts;
    }
};

TEST_F(EditorWindows, CatalogFavoriteShowsItsChosenStreamReadOnlyAndTheUsersStreams) {
    struct Case {
        const char* what;
        Station station;
        QStringList shown, hidden;
    };
    const std::vector<Case> cases{
        {"catalog favorite",
         test::catalogFavorite(),
         {"Edit Stream", "Stream", "FIP", "AAC · 192 kbps", "Station from catalog", "Your Streams", "Stream URL",
          "MP3 · 128 kbps · May not play", "→", "Add your own streams for this station", "Advanced"},
         {"Stream Info", "Name", "Logo URL", "Alternative Stream URL"}},
        {"manual favorite",
         test::loopbackStation("Manual"),
         {"Edit Stream", "Stream Info", "Name", "Stream URL", "Logo URL", "Advanced"},
         {"Stream", "Station from catalog", "Your Streams", "Add your own streams for this station"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        favorites->setFavorites({c.station});
        shell->controller().editFavorite(0);
        settle();
        ASSERT_EQ(shell->controller().content(), "editor");
        const QStringList texts = editorTexts();
        for (const QString& text : c.shown) EXPECT_TRUE(texts.contains(text)) << text.toStdString();
        for (const QString& text : c.hidden) EXPECT_FALSE(texts.contains(text)) << text.toStdString();
        shell->editor().cancel();
        settle();
    }
    // The block follows the stored copy: a probe result that arrives while the
    // editor is open shows at once.
    Station probed = test::catalogFavorite();
    favorites->setFavorites({probed});
    shell->controller().editFavorite(0);
    settle();
    (*probed.catalogStreams)[0].bitrate = 256;
    favorites->replaceFavorite(probed);
    settle();
    EXPECT_TRUE(editorTexts().contains("AAC · 256 kbps"));
    shell->editor().cancel();
    settle();
}

// Tab and Shift+Tab walk the editor's fields: each one reached scrolls into
// view, the sliders below the fold too.
TEST_F(EditorWindows, FieldsReachedByTabScrollIntoView) {
    shell->controller().addStream();
    settle();
    ASSERT_EQ(shell->controller().content(), "editor");
    QQuickWindow& window = shell->window();
    const auto focusedName = [&] {
        QQuickItem* f = window.activeFocusItem();
        return f ? f->objectName() : QString();
    };
    // The focused item lies wholly inside the editor's scrolled area.
    const auto focusedShows = [&] {
        QQuickItem* f = window.activeFocusItem();
        QQuickItem* area = f;
        while (area && !area->inherits("QQuickFlickable")) area = area->parentItem();
        if (!f || !area) return false;
        const QRectF shown = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        return shown.contains(f->mapRectToScene(QRectF(0, 0, f->width(), f->height())));
    };
    const auto walkTo = [&](const QString& name, Qt::KeyboardModifiers modifiers) {
        for (int step = 0; step < 20 && focusedName() != name; ++step) {
            QTest::keyClick(&window, Qt::Key_Tab, modifiers);
            settle();
        }
        return focusedName() == name;
    };
    const auto scrolled = [&] {
        QQuickItem* area = window.activeFocusItem();
        while (area && !area->inherits("QQuickFlickable")) area = area->parentItem();
        return area ? area->property("contentY").toDouble() : -1.0;
    };
    ASSERT_TRUE(walkTo(QStringLiteral("sliderConnectatStart"), Qt::NoModifier)) << focusedName().toStdString();
    EXPECT_TRUE(focusedShows());
    EXPECT_GT(scrolled(), 0);
    // Back at the first field the form is at its top (its section's header shows).
    ASSERT_TRUE(walkTo(QStringLiteral("editorName"), Qt::ShiftModifier)) << focusedName().toStdString();
    EXPECT_TRUE(focusedShows());
    EXPECT_EQ(scrolled(), 0);
    // Opened again after a scroll down, it starts at the top.
    ASSERT_TRUE(walkTo(QStringLiteral("sliderConnectatStart"), Qt::NoModifier)) << focusedName().toStdString();
    shell->editor().cancel();
    settle();
    shell->controller().addStream();
    settle();
    EXPECT_EQ(focusedName(), "editorName");
    EXPECT_EQ(scrolled(), 0);
    shell->editor().cancel();
    settle();
}

TEST_F(EditorWindows, BackupOfVersion3IsRefusedInTheWindowAndTheFavoritesStay) {
    favorites->setFavorites({test::loopbackStation("Kept")});
    favorites->saveFavorites();
    const std::string before = test::storedFavorites(settings);
    ASSERT_NE(before.find("Kept"), std::string::npos);

    const auto path = test::version3BackupFile();
    ASSERT_TRUE(path);
    dialogs->answer = *path;

    shell->controller().actions().runRestore();
    ASSERT_TRUE(test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
    auto* window = qobject_cast<QQuickWindow*>(shell->restoreWindow().window());
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::settleUntil([&] { return QGuiApplication::focusWindow() == window; }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::settleUntil([&] { return !shell->restoreWindow().running(); }));
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shell->restoreWindow().errorText(), "Backup version 3 isn't supported.");
    QStringList texts;
    visibleTexts(window->contentItem(), texts);
    EXPECT_TRUE(texts.contains("Backup version 3 isn't supported.")) << texts.join(" | ").toStdString();
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].name, "Kept");
    EXPECT_EQ(test::storedFavorites(settings), before);

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(RestoreCoordinator::shared().pendingData);
}

}  // namespace
}  // namespace tavelo
