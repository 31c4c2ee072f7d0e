// The panel as the program shows it, rendered offscreen with the software scene graph.

#include "Tavelo/shell/views/DesktopShell.h"

#include "BuildConfig.h"
#include "Platform/system/LoginItem.h"

#include "Platform/ui/AppIcon.h"
#include "Platform/ui/FileDialogs.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/PanelWindow.h"
#include "Platform/ui/QtMainQueueDriver.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/SettingsKeyContract.h"
#include "Tavelo/model/UserDefaultsKeyValueStore.h"
#include "Tavelo/panel/views/PanelController.h"
#include "Tavelo/panel/views/PlayerBarController.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/favorites/views/FavoritesListModel.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/model/StringHelpers.h"
#include "Tavelo/panel/PanelActions.h"
#include "Platform/runtime/Task.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/playback/PlayerViewModel.h"
#include "BackupFiles.h"
#include "ShownPanel.h"
#include "ShellViewTestSupport.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/ui/SymbolMap.h"
#include "Tavelo/panel/PlayerBarModel.h"
#include "Tavelo/playback/MetadataHandling.h"
#include "Tavelo/playback/PlaybackController.h"
#include "tests/support/StandInModels.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QFont>
#include <QKeyEvent>
#include <QLineF>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QQuickItem>
#include <QTest>
#include <QQuickStyle>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

namespace tavelo {
namespace {

using test::settle;
using test::storedFavorites;
using test::visualChildren;

Station station(const std::string& name) { return test::loopbackStation(name); }

class Shell : public ::testing::Test, protected test::StandInModels {
protected:
    Shell() {
        DesktopShell::Options options;
        options.panelDidOpen = [this] { ++handoffOpens; };
        options.scheduleCheck = [this] { ++catalogChecks; };
        shell = test::shownPanel(*this, options);
    }
    // Views loaded into the tab slot are in the visual tree only.
    QQuickItem* item(const char* name) {
        QQuickItem* root = shell->window().rootObject();
        if (auto* found = root->findChild<QQuickItem*>(name)) return found;
        const auto found = visualChildren(root, name);
        return found.empty() ? nullptr : found.front();
    }

    // The control whose help text is `tip` (the panel's icon buttons).
    QQuickItem* button(const QString& tip) {
        for (QQuickItem* candidate : visualChildren(shell->window().rootObject(), QString()))
            if (candidate->property("tip").toString() == tip && candidate->isVisible()) return candidate;
        return nullptr;
    }
    QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }
    QObject* popover(const char* name) { return shell->window().rootObject()->findChild<QObject*>(name); }
    void click(QPoint at) {
        QTest::mouseClick(&shell->window(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    // A shown tooltip is a visible text of that name inside a pop-up in the overlay.
    // The shown tooltip with `text`: its pop-up, found by the tooltip's own text
    // item (a search among unnamed items lost it when that item got its name).
    QQuickItem* tipPopup(const QString& text) {
        for (QQuickItem* label : visualChildren(shell->window().contentItem(), QStringLiteral("tipText"))) {
            QQuickItem* popup = label->parentItem();
            if (popup && popup->isVisible() && label->isVisible() && label->property("text").toString() == text)
                return popup;
        }
        return nullptr;
    }
    bool tipShown(const QString& text) { return tipPopup(text) != nullptr; }

    int handoffOpens = 0;
    int catalogChecks = 0;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(Shell, OpeningThePanelMakesTheActivityCurrentAndChecksTheCatalog) {
    // Once from the show and once from the tab task's first run; the check once.
    EXPECT_EQ(handoffOpens, 2);
    EXPECT_EQ(catalogChecks, 1);
}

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
        double width, font;
        int segments;
    };
    for (const auto& c : std::vector<Case>{{false, false, 146, 12, 2}, {true, false, 194, 11.5, 3}, {true, true, 226, 10.5, 4}}) {
        settings.set("recentStationsEnabled", c.recent);
        settings.set("songHistoryEnabled", c.history);
        settle();
        EXPECT_EQ(item("tabStrip")->width(), c.width);
        int labels = 0;
        for (QQuickItem* label : visualChildren(item("tabStrip"), "segmentLabel")) {
            ++labels;
            // Qt sizes fonts in whole pixels; the label scales the rest.
            const int pixels = label->property("font").value<QFont>().pixelSize();
            EXPECT_DOUBLE_EQ(pixels * label->scale(), c.font);
        }
        EXPECT_EQ(labels, c.segments);
    }
}

// The title row shows the program's own icon, the warm tile its windows and the
// About box show, at 20 x 20 beside the name.
TEST_F(Shell, TheTitleRowShowsTheProgramsIcon) {
    QQuickItem* icon = item("appIcon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->property("source").toUrl(), QUrl(QStringLiteral("qrc") + ui::applicationIconSource()));
    EXPECT_EQ(icon->size(), QSizeF(20, 20));
    settle();
    const QImage shot = shell->window().grabWindow();
    const double scale = shot.devicePixelRatio();
    // Left of the mast, on the tile's middle: orange to red.
    const QPointF tile = icon->mapToScene(QPointF(3, 10)) * scale;
    const QColor colour = shot.pixelColor(tile.toPoint());
    EXPECT_GT(colour.red(), 180) << colour.name().toStdString();
    EXPECT_LT(colour.blue(), 130) << colour.name().toStdString();
}

TEST_F(Shell, FocusGainAndLossPostTheActivationNotifications) {
    std::vector<std::string> posted;
    std::vector<rt::ObserverToken> tokens;
    for (const char* name : {"applicationWillBecomeActive", "applicationDidBecomeActive", "applicationWillResignActive"}) {
        tokens.push_back(rt::NotificationCenter::shared().addObserver(
            name, [&posted, name](const rt::Notification&) { posted.push_back(name); }));
    }
    // Another window takes the focus: the application resigns; the panel takes it back.
    QWindow other;
    other.resize(50, 50);
    other.show();
    ASSERT_TRUE(test::settleUntil([&] { return shell->window().isActive(); }));
    posted.clear();
    other.requestActivate();
    ASSERT_TRUE(test::settleUntil([&] { return !shell->window().isActive(); }));
    settle();
    EXPECT_EQ(posted, std::vector<std::string>{"applicationWillResignActive"});
    posted.clear();
    shell->showPanel();
    ASSERT_TRUE(test::settleUntil([&] { return shell->window().isActive(); }));
    settle();
    EXPECT_EQ(posted, (std::vector<std::string>{"applicationWillBecomeActive", "applicationDidBecomeActive"}));
}

// A hidden panel gives its memory back on a later turn; a shell ended before
// that turn leaves nothing that runs on its window.
TEST_F(Shell, AShellEndedRightAfterItsPanelHidLeavesNoTaskOnItsWindow) {
    ASSERT_TRUE(shell->window().isVisible());
    shell->window().hide();
    shell.reset();
    settle();
    EXPECT_FALSE(shell);
}

TEST_F(Shell, EverySymbolThePanelShowsIsInTheFont) {
    // Names written in the QML of every view…
    std::string text;
    std::istringstream dirs(TAVELO_QML_DIRS);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".qml") continue;
            std::ifstream qml(entry.path());
            ASSERT_TRUE(qml) << entry.path();
            text.append(std::istreambuf_iterator<char>(qml), std::istreambuf_iterator<char>());
        }
    }
    // Every name on a line that sets a symbol: the plain ones and those inside conditions.
    const std::regex literal(R"re(symbol: "([a-z0-9.]+)")re"), dotted(R"re("([a-z0-9]+(\.[a-z0-9]+)+)")re");
    std::set<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("symbol") == std::string::npos) continue;
        for (const auto* re : {&literal, &dotted})
            for (auto it = std::sregex_iterator(line.begin(), line.end(), *re); it != std::sregex_iterator(); ++it)
                names.insert((*it)[1].str());
    }
    for (const auto& name : names) EXPECT_NE(ui::SymbolMap::codepoint(name), 0u) << name;
    EXPECT_GT(names.size(), 15u);
    // …and those the bar's values name.
    std::vector<std::string> dynamic;
    for (double v : {0.0, 0.2, 0.5, 1.0}) dynamic.push_back(volumeSymbolName(v));
    for (auto phase : {PlaybackPhase::playing, PlaybackPhase::stopped}) dynamic.push_back(playSymbolName(phase));
    for (const char* name : {"shazam.logo", "shazam.logo.fill", "checkmark.circle.fill", "exclamationmark.triangle.fill",
                             "person"})
        dynamic.push_back(name);
    for (const auto& name : dynamic) EXPECT_NE(ui::SymbolMap::codepoint(name), 0u) << name;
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

// Counts the lookups redone.
class CountingMetadata final : public NoMetadataHandler {
public:
    void refreshLookup() override { ++refreshes; }
    int refreshes = 0;
};

TEST_F(Shell, SettingChangesRedoTheLookupAndLeaveHiddenTabs) {
    auto metadata = std::make_shared<CountingMetadata>();
    PlayerDependencies deps;
    deps.metadataHandler = metadata;
    auto watched = PlayerViewModel::create(engine, nullptr, UserDefaultsKeyValueStore::standard(), deps);
    DesktopShell::Options options;
    options.useTray = false;
    shell = std::make_unique<DesktopShell>(favorites, watched, settings, options);
    settle();
    settings.set("appleMusicLookup", !settings.boolValue("appleMusicLookup"));
    settle();
    settings.set("appleMusicLookup", !settings.boolValue("appleMusicLookup"));
    settle();
    EXPECT_EQ(metadata->refreshes, 2);

    // Turning history off while its tab shows goes back to Favorites.
    settings.set("songHistoryEnabled", true);
    settle();
    shell->controller().selectTab(static_cast<int>(MacPanelTab::history));
    settle();
    EXPECT_EQ(shell->controller().content(), "history");
    settings.set("songHistoryEnabled", false);
    settle();
    EXPECT_EQ(shell->controller().content(), "favorites");
}

TEST_F(Shell, TheListKeepsItsScrollPositionAcrossADeleteAndASongChange) {
    std::vector<Station> many;
    for (int i = 0; i < 30; ++i) many.push_back(station("Station " + std::to_string(i)));
    favorites->setFavorites(many);
    settle();
    QQuickItem* list = item("favoritesList");
    ASSERT_TRUE(list);
    list->setProperty("contentY", 600.0);
    settle();
    ASSERT_EQ(list->property("contentY").toDouble(), 600.0);

    favorites->removeFavorites({12});
    settle();
    EXPECT_EQ(list->property("count").toInt(), 29);
    EXPECT_EQ(list->property("contentY").toDouble(), 600.0);

    player->setCurrentStation(many[11]);
    player->setNowPlayingTitle(std::string("A new song"));
    settle();
    player->setNowPlayingTitle(std::string("The next song"));
    settle();
    EXPECT_EQ(list->property("contentY").toDouble(), 600.0);
}

TEST_F(Shell, ThePopoversLieInsideThePanelAndASecondClickClosesThem) {
    settings.set("macPlayerVolume", 0.3);
    player->setCurrentStation(station("Current"));
    settle();
    QQuickItem* volume = button("Volume");
    ASSERT_TRUE(volume);
    click(centre(volume));
    QObject* popup = popover("volumePopover");
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->property("visible").toBool());
    auto* root = shell->window().rootObject();
    const QRectF area(popup->property("x").toDouble(), popup->property("y").toDouble(), popup->property("width").toDouble(),
                      popup->property("height").toDouble());
    EXPECT_TRUE(QRectF(0, 0, root->width(), root->height()).contains(area)) << area.x() << "," << area.y() << " "
                                                                             << area.width() << "x" << area.height();

    // The mouse drags the knob all the way to the right end.
    QQuickItem* slider = nullptr;
    // Popovers lie in the window's overlay, beside the panel's root.
    for (QQuickItem* candidate : visualChildren(shell->window().contentItem(), "volumeSlider")) slider = candidate;
    ASSERT_TRUE(slider);
    const QPointF left = slider->mapToScene(QPointF(slider->width() * 0.3, slider->height() / 2));
    const QPointF beyond = slider->mapToScene(QPointF(slider->width() + 40, slider->height() / 2));
    QTest::mousePress(&shell->window(), Qt::LeftButton, Qt::NoModifier, left.toPoint());
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(&shell->window(), (left + (beyond - left) * step / 10.0).toPoint());
        settle();
    }
    QTest::mouseRelease(&shell->window(), Qt::LeftButton, Qt::NoModifier, beyond.toPoint());
    settle();
    EXPECT_DOUBLE_EQ(shell->bar().volume(), 1.0);
    EXPECT_DOUBLE_EQ(settings.doubleValue("macPlayerVolume"), 1.0);

    // A second click on the button closes the popover and does not open it again.
    click(centre(volume));
    EXPECT_FALSE(popup->property("visible").toBool());
    click(centre(volume));
    EXPECT_TRUE(popup->property("visible").toBool());
}

// A volume set elsewhere (the desktop's media controls) moves the slider.
TEST_F(Shell, AVolumeSetElsewhereMovesTheSlider) {
    player->setCurrentStation(station("Current"));
    settle();
    QQuickItem* volume = button("Volume");
    ASSERT_TRUE(volume);
    click(centre(volume));
    QQuickItem* slider = nullptr;
    for (QQuickItem* candidate : visualChildren(shell->window().contentItem(), "volumeSlider")) slider = candidate;
    ASSERT_TRUE(slider);
    for (const double v : {0.3, 0.0, 0.7, 1.0}) {
        SCOPED_TRACE(v);
        settings.set("macPlayerVolume", v);
        settle();
        EXPECT_DOUBLE_EQ(shell->bar().volume(), v);
        EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), v);
    }
}

TEST_F(Shell, EscClosesThePopoverFirstAndItsDismissingClickPlaysNothing) {
    PlaybackController::registerAudioPlayer(engine);
    PlaybackController::registerPlayerViewModel(player);
    favorites->setFavorites({station("Under the popover")});
    player->setCurrentStation(station("Elsewhere"));
    settle();
    QObject* popup = popover("volumePopover");
    ASSERT_TRUE(popup);
    click(centre(button("Volume")));
    ASSERT_TRUE(popup->property("visible").toBool());
    // The click outside closes the popover and goes nowhere else.
    click(QPoint(100, 100));
    EXPECT_FALSE(popup->property("visible").toBool());
    EXPECT_EQ(player->currentStation()->name, "Elsewhere");

    click(centre(button("Volume")));
    ASSERT_TRUE(popup->property("visible").toBool());
    QTest::keyClick(&shell->window(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(popup->property("visible").toBool());
    EXPECT_TRUE(shell->window().isVisible());
    QTest::keyClick(&shell->window(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shell->window().isVisible());
    PlaybackController::reset();
}

// Popovers lie in the panel's window and hold nothing: the panel hiding (the
// focus gone to another application) closes the open one, and it shows again
// with none open.
TEST_F(Shell, HidingThePanelClosesItsOpenPopover) {
    settings.set("songHistoryEnabled", true);
    player->setCurrentStation(station("Current"));
    settle();
    struct Case {
        bool history;
        const char* tip;
        const char* popover;
    };
    for (const Case& c : {Case{false, "Volume", "volumePopover"}, Case{true, "Days", "dayPopover"},
                          Case{true, "Streams", "stationPopover"}}) {
        SCOPED_TRACE(c.popover);
        shell->controller().selectTab(static_cast<int>(c.history ? MacPanelTab::history : MacPanelTab::favorites));
        // Its control, named or not.
        const std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            if (at->property("tip").toString() == QLatin1String(c.tip) && at->isVisible()) return at;
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        QQuickItem* control = nullptr;
        ASSERT_TRUE(test::settleUntil([&] { return (control = find(shell->window().rootObject())) != nullptr; }));
        // The popover beside its control (those of a tab's view are no children of the root).
        QObject* popup = nullptr;
        for (QQuickItem* at = control; at && !popup; at = at->parentItem()) popup = at->findChild<QObject*>(c.popover);
        ASSERT_TRUE(popup);
        click(centre(control));
        ASSERT_TRUE(popup->property("visible").toBool());
        shell->window().hide();
        settle();
        EXPECT_FALSE(popup->property("visible").toBool());
        shell->showPanel();
        settle();
        EXPECT_TRUE(shell->window().isVisible());
        EXPECT_FALSE(popup->property("visible").toBool());
    }
}

TEST_F(Shell, RowsTellTheirNameAndAFailedRecognitionItsReason) {
    favorites->setFavorites({station("A station with a name far too long for one line of the panel")});
    player->setCurrentStation(station("Elsewhere"));
    settle();
    QQuickItem* list = item("favoritesList");
    ASSERT_TRUE(list);
    const QPoint pointer = list->mapToScene(QPointF(200, 20)).toPoint();
    QTest::mouseMove(&shell->window(), pointer);
    // After the platform's resting delay.
    EXPECT_TRUE(test::settleUntil([&] { return tipShown("A station with a name far too long for one line of the panel"); }, std::chrono::seconds(3)));
    // Just under the row the pointer is on, not over the list's top edge (the tab strip, the row above)
    // nor over the row's own name.
    if (QQuickItem* tip = tipPopup("A station with a name far too long for one line of the panel")) {
        const QRectF at = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
        QQuickItem* row = item("favoriteRow-A station with a name far too long for one line of the panel");
        ASSERT_TRUE(row);
        const double rowBottom = row->mapToScene(QPointF(0, row->height())).y();
        EXPECT_GE(at.top(), rowBottom);
        EXPECT_LT(at.top(), std::max(rowBottom, pointer.y() + 20.0) + 10);
    }

    player->setRecognitionError(std::string("No match found"));
    player->setRecognitionFailed(true);
    settle();
    EXPECT_EQ(shell->bar().recognitionTip(), "No match found");
    EXPECT_TRUE(button("No match found"));
    player->setRecognitionFailed(false);
    settle();
    const QString identify = "Identify song: names the song playing from your song catalog";
    EXPECT_EQ(shell->bar().recognitionTip(), identify);
}

// The recognition button says what it does; without a song catalog, that it
// cannot work, and it is off then (faded, a click does nothing) while playback
// is heard. A catalog that comes or goes shows at the next hover, with nothing
// else changed in the player.
TEST_F(Shell, TheRecognitionButtonsHelpSaysWhetherASongCatalogIsThere) {
    const QString identify = "Identify song: names the song playing from your song catalog";
    const QString unavailable =
        "Song recognition is not available: no song catalog is installed (see tavelo-songcatalog)";
    player->setCurrentStation(station("Current"));
    player->setIsShazamReady(true);
    settle();
    QQuickItem* recognize = button(identify);
    ASSERT_TRUE(recognize);
    // Where the bar's animation leaves the button.
    QPoint at = centre(recognize);
    auto still = std::chrono::steady_clock::now();
    test::settleUntil([&] {
        if (centre(recognize) != at) at = centre(recognize), still = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - still > std::chrono::milliseconds(400);
    });
    for (const bool installed : {false, true, false}) {
        SCOPED_TRACE(installed);
        recognition->available = installed;
        QTest::mouseMove(&shell->window(), centre(recognize) + QPoint(0, -60));
        settle();
        QTest::mouseMove(&shell->window(), centre(recognize));
        const QString expected = installed ? identify : unavailable;
        EXPECT_TRUE(test::settleUntil([&] { return shell->bar().recognitionTip() == expected; }))
            << shell->bar().recognitionTip().toStdString();
        EXPECT_TRUE(button(expected));
        EXPECT_EQ(recognize->property("actionable").toBool(), installed);
        const double opacity = installed ? 1.0 : 0.4;
        EXPECT_TRUE(test::settleUntil([&] { return std::abs(recognize->opacity() - opacity) < 0.01; }))
            << recognize->opacity();
        // The help shows on the faded button too.
        EXPECT_TRUE(test::settleUntil([&] { return tipShown(expected); }, std::chrono::seconds(3)));
    }
    // A failure while no catalog is there still says why: no catalog.
    player->setRecognitionError(std::string("Recognition is not available"));
    player->setRecognitionFailed(true);
    settle();
    EXPECT_EQ(shell->bar().recognitionTip(), unavailable);
}

TEST_F(Shell, AClickPutsAButtonsTooltipAwayUntilThePointerComesBack) {
    player->setCurrentStation(station("Current"));
    settle();
    QQuickItem* volume = button("Volume");
    ASSERT_TRUE(volume);
    // Where the bar's animation leaves the button.
    QPoint at = centre(volume);
    auto still = std::chrono::steady_clock::now();
    test::settleUntil([&] {
        if (centre(volume) != at) at = centre(volume), still = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - still > std::chrono::milliseconds(400);
    });
    // A click before the tooltip's resting delay: the popover opens and the tooltip never follows.
    QTest::mouseMove(&shell->window(), at);
    click(at);
    ASSERT_TRUE(popover("volumePopover")->property("visible").toBool());
    EXPECT_FALSE(test::settleUntil([&] { return tipShown("Volume"); }, std::chrono::milliseconds(1500)));
    // The popover closes with the pointer where it was: the hover comes back, the
    // tooltip does not, well past its resting delay.
    QTest::keyClick(&shell->window(), Qt::Key_Escape);
    settle();
    QTest::mouseMove(&shell->window(), at);
    ASSERT_FALSE(popover("volumePopover")->property("visible").toBool());
    EXPECT_FALSE(test::settleUntil([&] { return tipShown("Volume"); }, std::chrono::milliseconds(1500)));
    EXPECT_TRUE(volume->property("hovered").toBool());

    // Away and back: it shows again.
    QTest::mouseMove(&shell->window(), QPoint(10, 10));
    settle();
    EXPECT_FALSE(volume->property("hovered").toBool());
    QTest::mouseMove(&shell->window(), at + QPoint(4, 0));
    EXPECT_TRUE(test::settleUntil([&] { return tipShown("Volume"); }, std::chrono::seconds(3)));
}

// Each control tells its tooltip, cut or shown whole: a tab its title (which is
// also what assistive technologies read), the bar's text column the station and
// its song, a row its name, a symbol what it does. A shown one lies in the window
// next to its control, and a press puts it away while the pointer stays.
TEST_F(Shell, TooltipsSayMoreThanTheLabelLieBesideItAndGoAtAPress) {
    const std::string longName = "A station whose name is far too long for one line of the panel";
    favorites->setFavorites({station("FIP"), station(longName)});
    player->setCurrentStation(station("FIP"));
    player->setNowPlayingArtist(std::string("Artist"));
    player->setNowPlayingTitle(std::string("Song"));
    test::settleUntil([] { return false; }, std::chrono::milliseconds(400));  // the bar's buttons slide in
    QQuickItem* bar = item("playerBar");
    ASSERT_TRUE(bar);
    struct Case {
        const char* what;
        std::function<QQuickItem*()> control;
        QString text;
    };
    const auto segment = [&] {
        const auto found = visualChildren(item("tabStrip"), "segment-Favorites");
        return found.empty() ? nullptr : found.front();
    };
    // First the bar: a press on a row plays its station.
    const std::vector<Case> cases{
        {"the bar's station and song, shown whole", [&] { return item("barTitle"); }, QStringLiteral("FIP\nArtist - Song")},
        {"a tab's whole title", segment, QStringLiteral("Favorites")},
        {"a row's whole name", [&] { return item("favoriteRow-FIP"); }, QStringLiteral("FIP")},
        {"a row's cut name", [&] { return item(("favoriteRow-" + longName).c_str()); }, QString::fromStdString(longName)},
        {"a symbol", [&] { return button("Volume"); }, QStringLiteral("Volume")},
    };
    const QRectF window(0, 0, shell->window().width(), shell->window().height());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QQuickItem* control = c.control();
        ASSERT_TRUE(control);
        const QRectF box = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        const QPoint at = box.center().toPoint();
        QTest::mouseMove(&shell->window(), QPoint(2, 2));
        settle();
        QTest::mouseMove(&shell->window(), at);
        ASSERT_TRUE(test::settleUntil([&] { return tipShown(c.text); }, std::chrono::seconds(3)));
        QQuickItem* tip = tipPopup(c.text);
        const QRectF shown = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
        EXPECT_TRUE(window.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        // Above or below its control, within a few points of it, across from it.
        const double gap = shown.top() >= box.center().y() ? shown.top() - box.bottom() : box.top() - shown.bottom();
        EXPECT_GE(gap, -1) << "over its control";
        EXPECT_LE(gap, 30) << "away from its control";
        EXPECT_TRUE(shown.right() > box.left() && shown.left() < box.right()) << "beside its control";
        if (control == segment()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            ASSERT_TRUE(accessible);
            EXPECT_EQ(accessible->text(QAccessible::Name), c.text);
        }
        // A press puts it away; it stays away while the pointer rests there.
        QTest::mousePress(&shell->window(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
        EXPECT_FALSE(tipShown(c.text)) << "still shown while pressed";
        QTest::mouseRelease(&shell->window(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_FALSE(test::settleUntil([&] { return tipShown(c.text); }, std::chrono::milliseconds(1500)));
        if (QObject* volume = popover("volumePopover"); volume && volume->property("visible").toBool()) {
            QTest::keyClick(&shell->window(), Qt::Key_Escape);
            settle();
        }
    }
}

// The content moves on a spring as it changes: the station editor comes in from
// the top when it adds a station and from the leading edge when it edits one,
// and leaves the way it came, fading as it moves; the view under it, and a tab
// for another, cross-fade. Checked at a frame in the middle, in stepped time.
// Esc and at once "+" again, before the editor has moved out of sight: the keys
// typed next go into the new station's name, not back to where they were before.
TEST_F(Shell, AnEditorOpenedAgainWhileItLeavesKeepsTheKeyboard) {
    test::settle();
    test::SteppedAnimationTime time;
    auto& panel = shell->controller();
    // The keyboard was on a control of the panel when the editor first opened.
    QQuickItem* before = item("settingsButton");
    ASSERT_TRUE(before);
    before->forceActiveFocus();
    panel.addStream();
    time.step(1000);
    test::settle();
    const auto focusedName = [&] {
        QQuickItem* focused = shell->window().activeFocusItem();
        for (; focused; focused = focused->parentItem())
            if (!focused->objectName().isEmpty()) return focused->objectName();
        return QString();
    };
    ASSERT_EQ(focusedName(), QStringLiteral("editorName"));
    // Both in one turn of the event loop, as keys and a click queued under load are.
    panel.closeEditor();
    panel.addStream();
    test::settle();
    time.step(1000);
    test::settle();
    EXPECT_EQ(focusedName(), QStringLiteral("editorName"));
}

TEST_F(Shell, TheContentMovesByTheKindOfChangeOnASpring) {
    favorites->setFavorites({station("FIP")});
    test::settle();
    test::SteppedAnimationTime time;
    auto& panel = shell->controller();
    const int catalog = static_cast<int>(MacPanelTab::catalog), favoritesTab = static_cast<int>(MacPanelTab::favorites);
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string in, out;
        int dx, dy;  // the way the editor moves, coming or going (-1 up or to the leading edge)
        QString name;  // the editor's name field, kept while it leaves
    };
    const std::vector<Case> cases{
        {"a new station's editor opens", [&] { panel.addStream(); }, "editor", "favorites", 0, -1, ""},
        {"it closes", [&] { panel.addStream(); }, "favorites", "editor", 0, -1, ""},
        {"a favorite's editor opens", [&] { panel.editFavorite(0); }, "editor", "favorites", -1, 0, "FIP"},
        {"it closes", [&] { panel.closeEditor(); }, "favorites", "editor", -1, 0, "FIP"},
        {"another tab", [&] { panel.selectTab(catalog); }, "catalog", "favorites", 0, 0, ""},
        {"back", [&] { panel.selectTab(favoritesTab); }, "favorites", "catalog", 0, 0, ""},
    };
    const auto sign = [](double v) { return v < -0.5 ? -1 : v > 0.5 ? 1 : 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        test::settle();
        ASSERT_EQ(panel.content().toStdString(), c.in);
        QQuickItem* in = item(("contentView-" + c.in).c_str());
        QQuickItem* out = item(("contentView-" + c.out).c_str());
        ASSERT_TRUE(in && out);
        time.step(64);
        EXPECT_TRUE(in->isVisible() && out->isVisible());
        EXPECT_GT(in->opacity(), 0.1);
        EXPECT_LT(in->opacity(), 0.9);
        EXPECT_GT(out->opacity(), 0.1);
        EXPECT_LT(out->opacity(), 0.9);
        QQuickItem* editor = c.in == "editor" ? in : c.out == "editor" ? out : nullptr;
        QQuickItem* still = editor == in ? out : in;
        if (editor) {
            EXPECT_EQ(sign(editor->x()), c.dx) << editor->x();
            EXPECT_EQ(sign(editor->y()), c.dy) << editor->y();
            // Well on its way, neither at its start nor its end.
            EXPECT_GT(std::abs(editor->x()) + std::abs(editor->y()), 30);
            EXPECT_LT(std::abs(editor->x()) + std::abs(editor->y()), 0.9 * editor->height());
            EXPECT_EQ(shell->editor().name(), c.name) << "the fields change on screen";
        }
        EXPECT_EQ(still->position(), QPointF(0, 0));
        time.step(1000);
        EXPECT_EQ(in->opacity(), 1.0);
        EXPECT_EQ(in->position(), QPointF(0, 0));
        EXPECT_FALSE(out->isVisible());
        if (c.out == "editor") EXPECT_EQ(shell->editor().name(), "") << "kept once out of sight";
    }
}

// The add button leaves the bar as it comes into it: the star shrinks and fades
// where it was over the bar's 0.2 s (checked in stepped time), not gone at once.
TEST_F(Shell, TheAddButtonFadesOutAsItFadesIn) {
    const Station current = station("Current");
    player->setCurrentStation(current);
    test::SteppedAnimationTime time;
    settle();
    time.step(1000);
    QQuickItem* add = button("Add to favorites (Ctrl+D)");
    ASSERT_TRUE(add);
    const QPointF centre = add->mapToScene(QPointF(add->width() / 2, add->height() / 2));
    // The stars drawn in the bar, by how much of them shows.
    const auto stars = [&] {
        std::vector<std::pair<QQuickItem*, double>> found;
        for (QQuickItem* glyph : visualChildren(item("playerBar"), QString())) {
            // The symbol's text item, not the button that names it.
            if (glyph->property("symbol").toString() != "star" || !glyph->property("text").isValid() || !glyph->isVisible()) continue;
            double shown = 1;
            for (QQuickItem* at = glyph; at; at = at->parentItem()) shown *= at->opacity() * at->scale();
            if (shown > 0) found.emplace_back(glyph, shown);
        }
        return found;
    };
    ASSERT_EQ(stars().size(), 1u);
    favorites->setFavorites({current});
    settle();
    ASSERT_FALSE(shell->bar().canAddToFavorites());
    time.step(96);
    const auto leaving = stars();
    ASSERT_EQ(leaving.size(), 1u) << "gone at once";
    EXPECT_GT(leaving[0].second, 0.01);
    EXPECT_LT(leaving[0].second, 0.9);
    const QPointF at = leaving[0].first->mapToScene(QPointF(leaving[0].first->width() / 2, leaving[0].first->height() / 2));
    EXPECT_LT(QLineF(at, centre).length(), 1.0) << "not where it was";
    time.step(1000);
    EXPECT_TRUE(stars().empty());
}

// The volume popover gives its slider the focus, opened by the mouse or the keys:
// the arrows move it, so its handle shows the focus ring.
TEST_F(Shell, TheVolumeSliderShowsTheFocusItTakes) {
    player->setCurrentStation(station("Current"));
    test::settleUntil([] { return false; }, std::chrono::milliseconds(400));  // the bar's buttons slide in
    QQuickItem* volume = button("Volume");
    ASSERT_TRUE(volume);
    QObject* popup = popover("volumePopover");
    ASSERT_TRUE(popup);
    struct Case {
        const char* how;
        std::function<void()> open;
    };
    const std::vector<Case> cases{
        {"a click", [&] { click(centre(volume)); }},
        {"Return", [&] {
             volume->forceActiveFocus(Qt::TabFocusReason);
             QTest::keyClick(&shell->window(), Qt::Key_Return);
             settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.open();
        ASSERT_TRUE(test::settleUntil([&] { return popup->property("opened").toBool(); }));
        QQuickItem* slider = shell->window().activeFocusItem();
        ASSERT_TRUE(slider);
        ASSERT_EQ(slider->objectName(), "volumeSlider");
        auto* handle = slider->property("handle").value<QQuickItem*>();
        ASSERT_TRUE(handle);
        QObject* border = handle->property("border").value<QObject*>();
        QQmlExpression accent(qmlContext(slider), slider, QStringLiteral("Theme.accent"));
        EXPECT_EQ(border->property("color").value<QColor>(), accent.evaluate().value<QColor>());
        QTest::keyClick(&shell->window(), Qt::Key_Escape);
        ASSERT_TRUE(test::settleUntil([&] { return !popup->property("visible").toBool(); }));
    }
}

// Each volume has a symbol of its own beside mute: a low one a speaker with one
// wave, not the bare speaker that reads as muted.
TEST_F(Shell, TheVolumeButtonShowsAWaveForEveryVolumeAboveNothing) {
    player->setCurrentStation(station("Current"));
    test::settleUntil([] { return false; }, std::chrono::milliseconds(400));
    QQuickItem* volume = button("Volume");
    ASSERT_TRUE(volume);
    const auto glyph = [&] {
        for (QQuickItem* child : visualChildren(volume, QString()))
            if (child->property("symbol").isValid() && child->property("text").isValid()) return child->property("text").toString();
        return QString();
    };
    shell->bar().setVolume(0);
    settle();
    const QString muted = glyph();
    ASSERT_FALSE(muted.isEmpty());
    const QString bare = ui::SymbolMap::glyph("speaker.fill");
    for (const double v : {0.05, 0.2, 0.32, 0.5, 1.0}) {
        SCOPED_TRACE(v);
        shell->bar().setVolume(v);
        settle();
        EXPECT_NE(glyph(), muted);
        EXPECT_NE(glyph(), bare);
    }
}

// A right-click marks its row while the menu is open; the current station keeps
// its tint, and no second row is filled as if selected.
TEST_F(Shell, ARightClickedRowIsTheOnlyOneMarkedForItsMenu) {
    favorites->setFavorites({station("One"), station("Two"), station("Three")});
    player->setCurrentStation(favorites->list()[1]);
    settle();
    QQuickItem* three = item("favoriteRow-Three");
    ASSERT_TRUE(three);
    QTest::mouseMove(&shell->window(), centre(three));
    QTest::mouseClick(&shell->window(), Qt::RightButton, Qt::NoModifier, centre(three));
    QWidget* menu = nullptr;
    ASSERT_TRUE(test::settleUntil([&] { return (menu = QApplication::activePopupWidget()) != nullptr; }));
    std::vector<std::string> filled, ringed;
    for (QQuickItem* back : visualChildren(item("favoritesList"), "rowBackground")) {
        QQuickItem* row = back->parentItem();
        const std::string name = row->property("name").toString().toStdString();
        if (back->property("color").value<QColor>().alpha() > 0) filled.push_back(name);
        if (back->property("border").value<QObject*>()->property("width").toDouble() > 0) ringed.push_back(name);
    }
    EXPECT_EQ(filled, std::vector<std::string>{"Two"});
    EXPECT_EQ(ringed, std::vector<std::string>{"Three"});
    menu->close();
    settle();
}

TEST_F(Shell, TabLabelsAreAlikeAndTheSelectedSegmentShowsItsFocus) {
    settings.set("recentStationsEnabled", true);
    settings.set("songHistoryEnabled", true);
    settle();
    const auto labels = visualChildren(item("tabStrip"), "segmentLabel");
    ASSERT_EQ(labels.size(), 4u);
    for (QQuickItem* label : labels) {
        const QFont font = label->property("font").value<QFont>();
        const QFont first = labels[0]->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), first.pixelSize());
        EXPECT_EQ(font.letterSpacing(), first.letterSpacing());
        EXPECT_EQ(label->scale(), labels[0]->scale());
        EXPECT_DOUBLE_EQ(label->mapToScene(QPointF(0, label->height() / 2)).y(),
                         labels[0]->mapToScene(QPointF(0, labels[0]->height() / 2)).y());
        // The whole title fits its segment.
        EXPECT_LE(label->property("contentWidth").toDouble() * label->scale(), label->parentItem()->width());
        EXPECT_FALSE(label->property("truncated").toBool());
    }

    QQuickItem* selected = item("tabStrip");
    for (QQuickItem* segment : visualChildren(selected, "segment-Favorites")) selected = segment;
    shell->window().requestActivate();
    ASSERT_TRUE(test::settleUntil([&] { return shell->window().isActive(); }));
    // The top edge inside the selected (accent-filled) segment, left of its label.
    const QPointF top = selected->mapToScene(QPointF(selected->width() / 8, 0));
    auto edgeLightness = [&] {
        const QImage image = shell->window().grabWindow();
        int lightest = 0;
        for (int dy = 0; dy < 2; ++dy)
            lightest = std::max(lightest, image.pixelColor(int(top.x()), int(std::floor(top.y())) + dy).lightness());
        return lightest;
    };
    const int unfocused = edgeLightness();
    selected->forceActiveFocus(Qt::TabFocusReason);  // from the keyboard, which shows the ring
    settle();
    ASSERT_TRUE(selected->hasActiveFocus());
    EXPECT_GT(edgeLightness() - unfocused, 60) << "no ring to see on the accent";

    // No add button while an existing station's editor is open.
    shell->controller().model().beginEditing(station("Existing"));
    settle();
    EXPECT_FALSE(button("Add Stream"));
    shell->controller().closeEditor();
    settle();
    EXPECT_TRUE(button("Add Stream"));
}

TEST_F(Shell, ASongChangeTellsOnlyTheValuesItChanges) {
    favorites->setFavorites({station("One"), station("Two")});
    player->setCurrentStation(favorites->list()[0]);
    player->setNowPlayingArtist(std::string("Artist"));
    player->setNowPlayingTitle(std::string("First song"));
    settle();
    auto& panel = shell->controller();
    auto& bar = shell->bar();
    auto& list = shell->favoritesList();
    QSignalSpy secondLine(&bar, &PlayerBarController::secondLineChanged), tooltip(&bar, &PlayerBarController::tooltipChanged);
    QSignalSpy rowData(&list, &QAbstractItemModel::dataChanged), reset(&list, &QAbstractItemModel::modelReset);
    std::vector<std::unique_ptr<QSignalSpy>> still;
    for (auto signal : {&PanelController::tabsChanged, &PanelController::activeTabChanged, &PanelController::contentChanged,
                        &PanelController::isEditModeChanged, &PanelController::firstSlotChanged,
                        &PanelController::hasFavoritesChanged})
        still.push_back(std::make_unique<QSignalSpy>(&panel, signal));
    for (auto signal : {&PlayerBarController::firstLineChanged, &PlayerBarController::visibleChanged,
                        &PlayerBarController::playControlChanged, &PlayerBarController::volumeChanged,
                        &PlayerBarController::artworkChanged, &PlayerBarController::canAddToFavoritesChanged})
        still.push_back(std::make_unique<QSignalSpy>(&bar, signal));

    player->setNowPlayingTitle(std::string("Second song"));
    settle();
    EXPECT_EQ(bar.secondLine(), "Artist - Second song");
    EXPECT_EQ(secondLine.count(), 1);
    EXPECT_EQ(tooltip.count(), 1);
    ASSERT_EQ(rowData.count(), 1);
    EXPECT_EQ(rowData[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(reset.count(), 0);
    for (const auto& spy : still) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
}

void press(QWindow& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(&window, &up);
    settle();
}

TEST_F(Shell, TabReachesTheControlsReturnPlaysAndTheMenuKeyOpensTheRowMenu) {
    PlaybackController::registerAudioPlayer(engine);
    PlaybackController::registerPlayerViewModel(player);
    favorites->setFavorites({station("One"), station("Two")});
    player->setCurrentStation(station("Elsewhere"));
    settle();
    auto& window = shell->window();
    window.requestActivate();
    settle();

    // One round of Tab visits the header, the strip, the list and the bar.
    std::set<std::string> reached;
    QQuickItem* list = item("favoritesList");
    for (int i = 0; i < 30; ++i) {
        press(window, Qt::Key_Tab);
        if (list->hasActiveFocus()) reached.insert("favoritesList");
        if (QQuickItem* focused = window.activeFocusItem()) {
            const QString name = focused->objectName().isEmpty()
                                     ? focused->property("tip").toString() + focused->property("Accessible.name").toString()
                                     : focused->objectName();
            reached.insert(name.toStdString());
        }
    }
    for (const char* control : {"favoritesList", "settingsButton", "segment-Favorites", "segment-Catalog"})
        EXPECT_TRUE(reached.count(control)) << "not reached: " << control;
    for (const char* tip : {"Add Stream", "Edit", "Play", "Volume", "Add to favorites (Ctrl+D)"})
        EXPECT_TRUE(reached.count(tip)) << tip;

    // Return on the volume button opens its popover with the slider in focus: the arrows set the volume.
    for (int i = 0; i < 30 && window.activeFocusItem() != button("Volume"); ++i) press(window, Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), button("Volume"));
    press(window, Qt::Key_Return);
    ASSERT_TRUE(popover("volumePopover")->property("visible").toBool());
    auto focusedName = [&] { return window.activeFocusItem() ? window.activeFocusItem()->objectName() : QString(); };
    EXPECT_EQ(focusedName(), "volumeSlider");
    const double before = shell->bar().volume();
    press(window, Qt::Key_Left);
    press(window, Qt::Key_Left);
    EXPECT_LT(shell->bar().volume(), before);
    // Tab stays inside the open popover, not on the bar behind it.
    press(window, Qt::Key_Tab);
    EXPECT_EQ(focusedName(), "volumeSlider");
    press(window, Qt::Key_Escape);
    EXPECT_FALSE(popover("volumePopover")->property("visible").toBool());

    for (int i = 0; i < 30 && !list->hasActiveFocus(); ++i) press(window, Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus());
    press(window, Qt::Key_Down);
    engine->calls.clear();
    press(window, Qt::Key_Return);
    EXPECT_EQ(player->currentStation()->name, "Two");

    press(window, Qt::Key_Menu);
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().size(), 6);
    EXPECT_EQ(menu->actions()[0]->text(), "Edit Stream");
    // The row shows as selected while its menu is open.
    auto selectedRows = [&] {
        std::vector<std::string> names;
        for (QQuickItem* row : visualChildren(list, QString()))
            if (row->property("selected").toBool()) names.push_back(row->property("name").toString().toStdString());
        return names;
    };
    EXPECT_EQ(selectedRows(), std::vector<std::string>{"Two"});
    menu->close();
    settle();
    EXPECT_TRUE(selectedRows().empty());
    PlaybackController::reset();
}

void typeInto(QQuickWindow& window, QQuickItem* field, const QString& text) {
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    for (const QChar ch : text) QTest::keyClick(&window, ch.toLatin1());
    settle();
}

TEST_F(Shell, EditorAddsATypedStationWithReturnAndEscCancels) {
    favorites->setFavorites({});
    auto& window = shell->window();
    window.requestActivate();
    settle();
    struct Case {
        const char* name;
        Qt::Key key;
        bool stored;
    };
    for (const Case& c : {Case{"Cancelled Jazz", Qt::Key_Escape, false}, Case{"Typed Jazz", Qt::Key_Return, true}}) {
        SCOPED_TRACE(c.name);
        shell->controller().addStream();
        settle();
        ASSERT_EQ(shell->controller().content(), "editor");
        ASSERT_TRUE(item("editFavoriteSheet") && item("editFavoriteSheet")->isVisible());
        EXPECT_FALSE(item("editorSave")->isEnabled());
        typeInto(window, item("editorName"), QString::fromUtf8(c.name));
        typeInto(window, item("editorStreamURL0"), QStringLiteral("http://127.0.0.1:1/jazz"));
        EXPECT_TRUE(item("editorSave")->isEnabled());
        QTest::keyClick(&window, c.key);
        settle();
        EXPECT_EQ(shell->controller().content(), "favorites");
        EXPECT_TRUE(window.isVisible());  // Esc left the panel open
        const std::string stored = storedFavorites(settings);
        EXPECT_EQ(stored.find(c.name) != std::string::npos, c.stored) << stored;
        EXPECT_EQ(stored.find("http://127.0.0.1:1/jazz") != std::string::npos, c.stored);
    }
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].streamURL, "http://127.0.0.1:1/jazz");
}

TEST_F(Shell, EditorOfAFavoriteTurnsOnAutomaticRecognition) {
    favorites->setFavorites({station("Recognised")});
    settle();
    auto& window = shell->window();
    window.requestActivate();
    shell->controller().editFavorite(0);
    settle();
    ASSERT_EQ(shell->controller().content(), "editor");
    EXPECT_EQ(shell->editor().title(), "Edit Stream");
    EXPECT_EQ(shell->editor().name(), "Recognised");
    QQuickItem* toggle = item("editorAutoShazam");
    ASSERT_TRUE(toggle);
    click(centre(toggle));
    EXPECT_TRUE(shell->editor().autoShazam());
    QTest::keyClick(&window, Qt::Key_Return);
    settle();
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].autoShazam, std::optional<bool>(true));
    EXPECT_NE(storedFavorites(settings).find("autoShazam"), std::string::npos);
}


TEST_F(Shell, TabWalksTheEditorFieldsInOrder) {
    auto& window = shell->window();
    window.requestActivate();
    shell->controller().addStream();
    settle();
    item("editorName")->forceActiveFocus();
    std::vector<QString> reached;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&window, Qt::Key_Tab);
        settle();
        reached.push_back(window.activeFocusItem() ? window.activeFocusItem()->objectName() : QString());
    }
    EXPECT_EQ(reached, (std::vector<QString>{"editorStreamURL0", "editorAddStreamURL", "editorLogoURL"}));
}

TEST_F(Shell, AddStreamURLPutsTheTypingIntoTheNewRow) {
    auto& window = shell->window();
    window.requestActivate();
    shell->controller().addStream();
    settle();
    typeInto(window, item("editorStreamURL0"), QStringLiteral("http://127.0.0.1:1/a"));
    // By pointer, then by keyboard: each time the new row takes the typing.
    for (int row = 1; row <= 2; ++row) {
        QQuickItem* add = item("editorAddStreamURL");
        ASSERT_TRUE(add);
        if (row == 1) {
            click(centre(add));
        } else {
            add->forceActiveFocus();
            QTest::keyClick(&window, Qt::Key_Space);
        }
        settle();
        const QString name = QStringLiteral("editorStreamURL%1").arg(row);
        ASSERT_TRUE(window.activeFocusItem());
        EXPECT_EQ(window.activeFocusItem()->objectName(), name);
        for (const QChar ch : QStringLiteral("http://127.0.0.1:1/%1").arg(row)) QTest::keyClick(&window, ch.toLatin1());
        settle();
        EXPECT_EQ(item(name.toUtf8().constData())->property("text").toString(), QStringLiteral("http://127.0.0.1:1/%1").arg(row));
    }
}

rt::Task exportInto(std::vector<Station> list, std::optional<BackupService::Bytes>* out, bool* done) {
    *out = co_await BackupService::exportBackup(std::move(list));
    *done = true;
}

class RestoreShell : public test::PanelWithDialogs {
protected:
    // A backup of `list` in a file the dialog picks.
    void pickBackupOf(std::vector<Station> list) {
        std::optional<BackupService::Bytes> bytes;
        bool done = false;
        rt::Task task = exportInto(std::move(list), &bytes, &done);
        ASSERT_TRUE(test::settleUntil([&] { return done; }));
        ASSERT_TRUE(bytes);
        dialogs->answer = test::homeFile("picked.tavelobackup", *bytes);
    }
    // The restore window for `file`, shown with the focus; null when it did not come.
    QWindow* restoreWindowFor(const std::filesystem::path& file) {
        dialogs->answer = file;
        shell->controller().actions().runRestore();
        if (!test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }))
            return nullptr;
        QWindow* window = shell->restoreWindow().window();
        return test::settleUntil([&] { return QGuiApplication::focusWindow() == window; }) ? window : nullptr;
    }
};

TEST_F(RestoreShell, ReturnTwiceRestoresTheExportedBackupOnceAndCloses) {
    favorites->setFavorites({station("Kept before")});
    pickBackupOf({station("RestoredOne"), station("RestoredTwo")});
    int updates = 0;
    rt::ObserverToken observer = rt::NotificationCenter::shared().addObserver(
        notification::favoritesUpdated, [&](const rt::Notification&) { ++updates; });

    shell->controller().actions().runRestore();
    ASSERT_TRUE(test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
    QWindow* window = shell->restoreWindow().window();
    ASSERT_TRUE(test::settleUntil([&] { return QGuiApplication::focusWindow() == window; }));
    EXPECT_EQ(window->title(), "Restore Tavelo Backup");
    EXPECT_EQ(window->width(), 420);
    const QRect area = shell->window().screen()->availableGeometry();
    EXPECT_LE((window->geometry().center() - area.center()).manhattanLength(), 2);

    // While it runs the window shows progress and its buttons are off.
    bool sawRunning = false, sawButtonsOff = false;
    QObject::connect(&shell->restoreWindow(), &RestoreConfirmWindow::changed, [&] {
        sawRunning = sawRunning || shell->restoreWindow().running();
        sawButtonsOff = sawButtonsOff || !shell->restoreWindow().buttonsEnabled();
    });
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    settle();
    ASSERT_EQ(favorites->list().size(), 2u);
    EXPECT_EQ(favorites->list()[0].name, "RestoredOne");
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(sawRunning);
    EXPECT_TRUE(sawButtonsOff);
    EXPECT_FALSE(RestoreCoordinator::shared().pendingData);
}

// A backup whose document is 60 MiB of spaces after its JSON takes seconds to
// inflate and decode: the main queue keeps turning meanwhile, and the restore
// still ends as any other.
TEST_F(RestoreShell, AHugeDocumentIsDecodedWhileTheMainQueueTurns) {
    favorites->setFavorites({station("Kept")});
    const auto file = test::desktopBackupFile("Spaced", false, 60u << 20);
    ASSERT_TRUE(file);
    QWindow* window = restoreWindowFor(*file);
    ASSERT_TRUE(window);

    // Turns of the main queue while the restore runs, and the longest pause between two.
    int turnsWhileRunning = 0;
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        if (shell->restoreWindow().running()) {
            ++turnsWhileRunning;
            longest = std::max(longest, now - last);
        }
        last = now;
    });
    ticker.start();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }, std::chrono::seconds(120)))
        << shell->restoreWindow().errorText().toStdString();
    ticker.stop();
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].name, "Spaced");
    EXPECT_GE(turnsWhileRunning, 10) << "the main queue stood still while the backup was decoded";
    std::cout << "main queue turns while restoring: " << turnsWhileRunning << ", longest pause "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
}

// A restored "launchAtLogin" reaches the autostart entry; when the entry cannot
// be written the setting shows what is really registered.
TEST_F(RestoreShell, TheLoginItemFollowsARestoredSetting) {
    const auto item = system::LoginItem::forApplication(TAVELO_APP_ID);
    const auto folder = item.file().parent_path();
    struct Case {
        const char* what;
        bool restored;
        bool writable;
        bool registeredBefore;
        bool entryAfter;
        bool settingAfter;
    };
    const Case cases[] = {
        {"on", true, true, false, true, true},
        {"off", false, true, true, false, false},
        {"on, with no folder to write", true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        if (!c.writable) std::ofstream(folder) << "a file where the folder goes";
        if (c.registeredBefore) {
            auto before = item;
            ASSERT_TRUE(before.registerItem());
        }
        settings.set("launchAtLogin", c.registeredBefore);
        const auto file = test::desktopBackupFile(std::string("Login-") + (c.restored ? "on" : "off"), c.restored);
        ASSERT_TRUE(file);
        QWindow* window = restoreWindowFor(*file);
        ASSERT_TRUE(window);
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
        std::error_code ec;
        EXPECT_EQ(std::filesystem::is_regular_file(item.file(), ec), c.entryAfter);
        EXPECT_EQ(settings.boolValue("launchAtLogin"), c.settingAfter);
    }
    std::filesystem::remove_all(folder);
    settings.set("launchAtLogin", false);
}

// The window the user is asked in (a file window, the About box), once it shows: its
// icon, then closed. Runs from the nested event loop of the window's exec().
class ModalWatch {
public:
    ModalWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            icon = dialog->windowIcon();
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) shown = box->iconPixmap();
            dialog->done(0);
            seen = true;
            timer_.stop();
        });
        timer_.start(20);
    }
    QIcon icon;
    QPixmap shown;
    bool seen = false;

private:
    QTimer timer_;
};

QImage drawn(const QIcon& icon, int size) { return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32); }

TEST_F(RestoreShell, EveryWindowCarriesTheProgramsIconAndTheAboutBoxShowsIt) {
    const QImage ours = drawn(ui::applicationIcon(), 32);
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(drawn(shell->window().icon(), 32), ours);

    // The restore window.
    pickBackupOf({station("Restored")});
    shell->controller().actions().runRestore();
    ASSERT_TRUE(test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
    EXPECT_EQ(drawn(shell->restoreWindow().window()->icon(), 32), ours);
    ASSERT_TRUE(test::settleUntil([&] { return QGuiApplication::focusWindow() == shell->restoreWindow().window(); }));
    QTest::keyClick(shell->restoreWindow().window(), Qt::Key_Escape);
    ASSERT_TRUE(test::settleUntil([&] { return !shell->restoreWindow().window()->isVisible(); }));

    // The desktop's file window.
    {
        ModalWatch watch;
        bool answered = false;
        ui::FileDialogs::desktop()->open([&](std::optional<std::filesystem::path>) { answered = true; });
        ASSERT_TRUE(watch.seen);
        EXPECT_TRUE(answered);
        EXPECT_EQ(drawn(watch.icon, 32), ours);
    }

    // The About box, from the settings menu: our icon on its window and in its icon area.
    const auto menu = shell->controller().settingsMenu().build(shell->controller().menuFacts());
    const auto about = std::find_if(menu.begin(), menu.end(), [](const ui::MenuNode& n) { return n.title == "About Tavelo"; });
    ASSERT_NE(about, menu.end());
    ModalWatch watch;
    about->action();
    ASSERT_TRUE(test::settleUntil([&] { return watch.seen; }));
    EXPECT_EQ(drawn(watch.icon, 32), ours);
    ASSERT_FALSE(watch.shown.isNull()) << "the About box shows no icon";
    EXPECT_EQ(watch.shown.toImage().convertToFormat(QImage::Format_ARGB32), drawn(ui::applicationIcon(), watch.shown.width()));
}

TEST_F(RestoreShell, EscCancelsAndAFailedRestoreShowsItsErrorAndKeepsTheFavorites) {
    favorites->setFavorites({station("Kept")});
    const auto path = std::filesystem::path(std::getenv("HOME")) / "not-a-backup";
    std::ofstream(path) << "not a backup";
    dialogs->answer = path;
    shell->controller().actions().runRestore();
    ASSERT_TRUE(test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
    QWindow* window = shell->restoreWindow().window();
    ASSERT_TRUE(test::settleUntil([&] { return QGuiApplication::focusWindow() == window; }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::settleUntil([&] { return !shell->restoreWindow().running(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(shell->restoreWindow().errorText().isEmpty());
    EXPECT_TRUE(shell->restoreWindow().buttonsEnabled());
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].name, "Kept");

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(RestoreCoordinator::shared().pendingData);
}

// The title-bar button is no Cancel: the picked bytes stay pending until the
// next pick replaces them, and that pick's Restore restores the newer file.
TEST_F(RestoreShell, ClosingTheWindowKeepsThePickedBytesUntilTheNextPick) {
    favorites->setFavorites({station("Kept")});
    auto fileBytes = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return BackupService::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    pickBackupOf({station("First")});
    const BackupService::Bytes first = fileBytes(*dialogs->answer);
    QWindow* window = restoreWindowFor(*dialogs->answer);
    ASSERT_TRUE(window);
    window->close();  // what the window manager's close button asks for
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    settle();
    EXPECT_EQ(RestoreCoordinator::shared().pendingData, first);
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].name, "Kept");

    pickBackupOf({station("Second")});
    const BackupService::Bytes second = fileBytes(*dialogs->answer);
    ASSERT_NE(first, second);
    window = restoreWindowFor(*dialogs->answer);
    ASSERT_TRUE(window);
    EXPECT_EQ(RestoreCoordinator::shared().pendingData, second);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    ASSERT_TRUE(test::settleUntil([&] { return !favorites->list().empty() && favorites->list()[0].name == "Second"; }));
    EXPECT_EQ(favorites->list().size(), 1u);
    EXPECT_FALSE(RestoreCoordinator::shared().pendingData);
}

// A backup the restore refuses says, in its window, what it refuses; the favorites stay.
TEST_F(RestoreShell, ARefusedBackupSaysWhatItRefuses) {
    favorites->setFavorites({station("Kept")});
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> file;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a version this build does not read", test::version3BackupFile(), "Backup version 3 isn't supported."},
        // Favorites larger than the settings file keeps (names at their longest).
        {"more stations than can be kept", test::hugeNamesBackupFile(2500, kMaxNameBytes),
         "This backup holds more stations than can be kept."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.file);
        dialogs->answer = *c.file;
        shell->controller().actions().runRestore();
        ASSERT_TRUE(test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
        QWindow* window = shell->restoreWindow().window();
        ASSERT_TRUE(test::settleUntil([&] { return QGuiApplication::focusWindow() == window; }));
        QTest::keyClick(window, Qt::Key_Return);
        // The oversized backup takes its time to decode on shared, loaded cores.
        ASSERT_TRUE(test::settleUntil(
            [&] { return !shell->restoreWindow().running() && !shell->restoreWindow().errorText().isEmpty(); },
            std::chrono::seconds(120)));
        EXPECT_EQ(shell->restoreWindow().errorText().toStdString(), c.says);
        ASSERT_EQ(favorites->list().size(), 1u);
        EXPECT_EQ(favorites->list()[0].name, "Kept");
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    }
}

}  // namespace
}  // namespace tavelo
