// The desktop's colour-scheme preference reaches the panel live, through a
// stand-in settings portal on a private session bus.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "tests/support/StandInModels.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"

#include <QApplication>
#include <QImage>
#include <QQuickItem>
#include <QStyle>

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tavelo {
namespace {

// org.freedesktop.portal.Settings with one value that the test changes.
class StandInPortal {
public:
    explicit StandInPortal(std::uint32_t scheme) : scheme_(scheme) {
        connection_ = sdbus::createSessionBusConnection("org.freedesktop.portal.Desktop");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/portal/desktop");
        object_->registerMethod("Read")
            .onInterface("org.freedesktop.portal.Settings")
            .implementedAs([this](const std::string& ns, const std::string& key) -> sdbus::Variant {
                if (ns != "org.freedesktop.appearance" || key != "color-scheme") {
                    throw sdbus::Error("org.freedesktop.portal.Error.NotFound", "no such setting");
                }
                return sdbus::Variant(sdbus::Variant(scheme_.load()));
            });
        object_->registerSignal("SettingChanged")
            .onInterface("org.freedesktop.portal.Settings")
            .withParameters<std::string, std::string, sdbus::Variant>();
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    void change(std::uint32_t scheme) {
        scheme_ = scheme;
        object_->emitSignal("SettingChanged")
            .onInterface("org.freedesktop.portal.Settings")
            .withArguments(std::string("org.freedesktop.appearance"), std::string("color-scheme"), sdbus::Variant(scheme));
    }

private:
    std::atomic<std::uint32_t> scheme_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
};

// The colour a tint of `alpha` over `base` gives.
QColor over(QColor base, QColor tint, double alpha) {
    return QColor::fromRgbF(base.redF() * (1 - alpha) + tint.redF() * alpha,
                            base.greenF() * (1 - alpha) + tint.greenF() * alpha,
                            base.blueF() * (1 - alpha) + tint.blueF() * alpha);
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

QColor buttonColour(QObject* control) {
    auto* palette = control ? control->property("palette").value<QObject*>() : nullptr;
    return palette ? palette->property("button").value<QColor>() : QColor();
}

// The button colour of the controls' palette of the editor's Cancel button.
QColor cancelButtonColour(DesktopShell& shell) {
    std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QStringLiteral("editorCancel")) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child)) return found;
        return nullptr;
    };
    return buttonColour(find(shell.window().contentItem()));
}

// The popovers, whose controls lie in the window's overlay, outside the panel's root.
QColor popoverButtonColours(DesktopShell& shell, const std::vector<const char*>& names, bool* same) {
    QColor first;
    *same = true;
    for (const char* name : names) {
        const QColor colour = buttonColour(shell.window().rootObject()->findChild<QObject*>(name));
        if (!first.isValid()) first = colour;
        if (colour != first) *same = false;
    }
    return first;
}

TEST(Appearance, PortalPreferenceFlipsThePanelAndItsRowTint) {
    test::PrivateSessionBus bus;
    TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
    test::shellViewApplication();
    QApplication::setPalette(QApplication::style()->standardPalette());  // light
    StandInPortal portal(1);  // prefers dark

    test::StandInModels models;
    auto favorites = models.favorites;
    auto player = models.player;
    Station current;
    current.id = Uuid::random();
    current.name = "Current";
    current.streamURL = "http://127.0.0.1:1/current";
    favorites->setFavorites({current});
    player->setCurrentStation(current);

    const auto shell = test::shownPanel(models);
    EXPECT_TRUE(shell->controller().dark());
    EXPECT_TRUE(ui::isDarkPalette());
    // Inside the current station's row, right of its text: the accent at 0.18 over the dark panel.
    // The lists take a new scheme on a later turn of the event loop, as they
    // gather changes: the pixel is watched until the tint arrives.
    const QPoint inRow(330, 70 + 28);
    QColor seen;
    const auto tinted = [&](const QColor& expected) {
        return test::settleUntil([&] {
            seen = shell->window().grabWindow().pixelColor(inRow);
            return near(seen, expected);
        });
    };
    EXPECT_TRUE(tinted(over(QColor("#2a2a2c"), QColor("#0a84ff"), 0.18))) << seen.name().toStdString();

    portal.change(2);  // prefers light: the light palette returns
    ASSERT_TRUE(test::settleUntil([&] { return !shell->controller().dark(); }));
    EXPECT_FALSE(ui::isDarkPalette());
    EXPECT_TRUE(tinted(over(QColor("#f3f3f5"), QColor("#007aff"), 0.32))) << seen.name().toStdString();

    // Controls take the panel's colours, and those of an open editor follow the scheme.
    shell->controller().addStream();
    ASSERT_TRUE(test::settleUntil([&] { return cancelButtonColour(*shell).isValid(); }));
    EXPECT_EQ(cancelButtonColour(*shell), QColor("#e9e9ec"));
    const std::vector<const char*> popovers = {"volumePopover", "artworkPopover"};
    bool same = false;
    EXPECT_EQ(popoverButtonColours(*shell, popovers, &same), QColor("#e9e9ec"));
    EXPECT_TRUE(same);
    portal.change(1);
    ASSERT_TRUE(test::settleUntil([&] { return shell->controller().dark(); }));
    EXPECT_EQ(cancelButtonColour(*shell), QColor("#333336"));
    EXPECT_EQ(popoverButtonColours(*shell, popovers, &same), QColor("#333336"));
    EXPECT_TRUE(same);
}

}  // namespace
}  // namespace tavelo
