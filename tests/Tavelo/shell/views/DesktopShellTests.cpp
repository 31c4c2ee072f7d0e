// The panel as the program shows it, rendered offscreen with the software scene graph.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "tests/support/FakeAudioPlayerService.h"

#include <QApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickStyle>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavelo {
namespace {

QApplication& application() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    static int argc = 1;
    static char name[] = "tavelo_shell_view_tests";
    static char* argv[] = {name, nullptr};
    static auto queue = [] {
        auto q = std::make_shared<rt::MainQueue>(rt::systemClock());
        rt::setMainQueue(q);
        return q;
    }();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    // Kept to the end of the process: Qt's own statics must outlive them.
    static auto* app = new QApplication(argc, argv);
    static auto* driver = new ui::QtMainQueueDriver(queue);
    (void)driver;
    return *app;
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

Station station(const std::string& name) {
    Station s;
    s.id = Uuid::random();
    s.name = name;
    s.streamURL = "http://127.0.0.1:1/" + name;
    return s;
}

class Shell : public ::testing::Test {
protected:
    Shell() {
        application();
        settings.registerDefaults(SettingsKeyContract::registrationDefaults(SettingsPlatform::macOS));
        FavoritesViewModel::Dependencies deps;
        deps.catalogDatabaseExists = [] { return false; };
        favorites = FavoritesViewModel::create(std::move(deps));
        player = PlayerViewModel::create(engine, nullptr, UserDefaultsKeyValueStore::standard());
        DesktopShell::Options options;
        options.useTray = false;
        shell = std::make_unique<DesktopShell>(favorites, player, settings, options);
        shell->showPanel();
        settle();
    }
    QQuickItem* item(const char* name) { return shell->window().rootObject()->findChild<QQuickItem*>(name); }

    foundation::SettingsStore& settings = foundation::SettingsStore::standard();
    std::shared_ptr<testing::FakeAudioPlayerService> engine = std::make_shared<testing::FakeAudioPlayerService>();
    std::shared_ptr<FavoritesViewModel> favorites;
    std::shared_ptr<PlayerViewModel> player;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(Shell, ContentKeepsItsSizeAndTheStripNarrowsWithTabs) {
    ASSERT_TRUE(shell->window().rootObject());
    EXPECT_EQ(shell->window().title(), "Tavelo");
    EXPECT_EQ(shell->window().style(), ui::PanelWindow::Style::plainWindow);
    QQuickItem* content = item("content");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->width(), 390);
    EXPECT_EQ(content->height(), 560);
    const int withoutBar = shell->window().height();
    player->setCurrentStation(station("Current"));
    settle();
    EXPECT_EQ(content->height(), 560);
    EXPECT_EQ(shell->window().height(), withoutBar + 60);

    struct Case {
        bool recent, history;
        double width;
    };
    for (const auto& c : std::vector<Case>{{false, false, 146}, {true, false, 194}, {true, true, 226}}) {
        settings.set("recentStationsEnabled", c.recent);
        settings.set("songHistoryEnabled", c.history);
        settle();
        EXPECT_EQ(item("tabStrip")->width(), c.width);
    }
}

TEST_F(Shell, KeyboardAddsTheStationAndEscHides) {
    player->setCurrentStation(station("Not yet a favorite"));
    settle();
    QKeyEvent ctrlD(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, QStringLiteral("d"));
    QCoreApplication::sendEvent(&shell->window(), &ctrlD);
    settle();
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].name, "Not yet a favorite");
    EXPECT_TRUE(shell->window().isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&shell->window(), &esc);
    EXPECT_FALSE(shell->window().isVisible());
}

}  // namespace
}  // namespace tavelo
