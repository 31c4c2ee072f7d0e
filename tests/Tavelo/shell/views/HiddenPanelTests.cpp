// A panel that was never shown or is hidden again runs nothing: its root item is
// hidden with it, so no animation bound to being visible runs (the 60 Hz
// animation timer stays off; bench/panel_open measures the wake-ups), and it
// gives back the images it kept in memory.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/ui/PanelWindow.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/ImageCache.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "ShellViewTestSupport.h"
#include "tests/support/StandInModels.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo {
namespace {

// Every object in the panel's scene that runs (animations, busy indicators).
std::vector<std::string> running(DesktopShell& shell) {
    std::vector<std::string> found;
    for (QObject* o : shell.window().rootObject()->findChildren<QObject*>()) {
        const QVariant value = o->property("running");
        if (value.isValid() && value.toBool())
            found.push_back(o->metaObject()->className() + (" " + o->objectName()).toStdString());
    }
    return found;
}

TEST(HiddenPanel, NothingRunsWhileNeverShownOrHidden) {
    test::shellViewApplication();
    test::StandInModels m;
    m.favorites->setFavorites({test::loopbackStation("One")});
    m.player->setCurrentStation(test::loopbackStation("One"));
    DesktopShell::Options options;
    options.useTray = false;
    DesktopShell shell(m.favorites, m.player, m.settings, options);
    test::settle();
    EXPECT_FALSE(shell.window().rootObject()->isVisible());
    EXPECT_EQ(running(shell), std::vector<std::string>{});

    shell.showPanel();
    ASSERT_TRUE(test::settleUntil([&] { return shell.window().isExposed(); }));
    EXPECT_TRUE(shell.window().rootObject()->isVisible());
    const std::string logo = "http://127.0.0.1:1/logo.png";
    ImageCache::shared().store(ImageBytes{1, 2, 3}, logo);
    shell.window().hide();
    test::settle();
    EXPECT_FALSE(shell.window().rootObject()->isVisible());
    EXPECT_EQ(running(shell), std::vector<std::string>{});
    EXPECT_FALSE(ImageCache::shared().cachedData(logo).has_value());
}

}  // namespace
}  // namespace tavelo
