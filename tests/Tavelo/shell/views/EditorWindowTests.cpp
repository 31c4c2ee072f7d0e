// The station editor and the restore window as the program shows them,
// rendered offscreen: what a catalog favorite's editor shows, and a backup of
// an unsupported version refused in the restore window.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/compression/Lzfse.h"
#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/FileDialogs.h"
#include "Tavelo/favorites/BackupDocument.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Tavelo/panel/PanelActions.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "ShellViewTestSupport.h"
#include "tests/support/StandInModels.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// The favorites as the settings file holds them, read back by a second store.
std::string storedFavorites(foundation::SettingsStore& settings) {
    settings.flush();
    foundation::SettingsStore reread(settings.path());
    const auto bytes = reread.data(FavoritesViewModel::kStorageKey);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Answers every file pick with `answer`.
class PickingDialogs final : public ui::FileDialogs {
public:
    void save(const std::string&, Picked picked) override { picked(answer); }
    void open(Picked picked) override { picked(answer); }
    void error(const std::string&, const std::string&) override {}
    bool isOpen() const override { return false; }
    std::optional<std::filesystem::path> answer;
};

class EditorWindows : public ::testing::Test, protected test::StandInModels {
protected:
    EditorWindows() {
        test::shellViewApplication();
        DesktopShell::Options options;
        options.useTray = false;
        options.dialogs = dialogs;
        shell = std::make_unique<DesktopShell>(favorites, player, settings, options);
        shell->showPanel();
        settle();
    }
    ~EditorWindows() override { RestoreCoordinator::shared().pendingData.reset(); }

    QStringList editorTexts() {
        QStringList texts;
        for (QQuickItem* child : shell->window().rootObject()->childItems()) visibleTexts(child, texts);
        return texts;
    }

    std::shared_ptr<PickingDialogs> dialogs = std::make_shared<PickingDialogs>();
    std::unique_ptr<DesktopShell> shell;
};

Station catalogFavorite() {
    Station s = test::loopbackStation("FIP");
    s.fromCatalog = true;
    FavoriteStationStream chosen;
    chosen.streamURL = "http://127.0.0.1:1/fip-hifi.aac";
    chosen.isPrimary = true;
    chosen.isSelected = true;
    chosen.source = "catalog";
    chosen.codec = "aac";
    chosen.bitrate = 192;
    FavoriteStationStream own;
    own.streamURL = "http://127.0.0.1:1/fip-own.mp3";
    own.streamRank = 1;
    own.source = "user";
    own.codec = "mp3";
    own.bitrate = 128;
    own.playable = false;
    own.redirectedFrom = "http://127.0.0.1:1/fip-old.mp3";
    s.catalogStreams = std::vector<FavoriteStationStream>{chosen, own};
    return s;
}

TEST_F(EditorWindows, CatalogFavoriteShowsItsChosenStreamReadOnlyAndTheUsersStreams) {
    struct Case {
        const char* what;
        Station station;
        QStringList shown, hidden;
    };
    const std::vector<Case> cases{
        {"catalog favorite",
         catalogFavorite(),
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
    Station probed = catalogFavorite();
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

TEST_F(EditorWindows, BackupOfVersion3IsRefusedInTheWindowAndTheFavoritesStay) {
    favorites->setFavorites({test::loopbackStation("Kept")});
    favorites->saveFavorites();
    const std::string before = storedFavorites(settings);
    ASSERT_NE(before.find("Kept"), std::string::npos);

    Backup backup;
    backup.version = 3;
    backup.date = "2026-01-01T00:00:00Z";
    backup.deviceType = "linux";
    const std::string document = backup.encode();
    const auto sealed =
        BackupService::seal(compression::lzfseEncode(BackupService::Bytes(document.begin(), document.end())).bytes);
    ASSERT_TRUE(sealed);
    const auto path = std::filesystem::path(std::getenv("HOME")) / "version3.tavelobackup";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
    dialogs->answer = path;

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
    EXPECT_EQ(storedFavorites(settings), before);

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(RestoreCoordinator::shared().pendingData);
}

}  // namespace
}  // namespace tavelo
