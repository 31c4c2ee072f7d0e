// The station editor and the restore window as the program shows them,
// rendered offscreen: what a catalog favorite's editor shows, and a backup of
// an unsupported version refused in the restore window.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/PanelWindow.h"
#include "Tavelo/model/StringHelpers.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/favorites/EditFavoriteSheetModel.h"
#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Tavelo/panel/PanelActions.h"
#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"
#include "AllocationCount.h"
#include "BackupFiles.h"
#include "ShownPanel.h"
#include "Contrast.h"
#include "ShellViewTestSupport.h"
#include "tests/support/StandInModels.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QStyle>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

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

// Scrolls the editor's form so that `item` shows a little below its top; false
// when the item is in no scrolled area.
bool scrollEditorTo(QQuickItem* item) {
    QQuickItem* area = item;
    while (area && !area->inherits("QQuickFlickable")) area = area->parentItem();
    if (!area) return false;
    auto* content = area->property("contentItem").value<QQuickItem*>();
    area->setProperty("contentY", std::max(0.0, item->mapToItem(content, QPointF(0, 0)).y() - 60));
    settle();
    return true;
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

// The sliders' tracks and handles stand out from the panel, dark and light
// (3:1, as a control's parts need).
TEST_F(EditorWindows, TheSlidersStandOutInDarkAndLight) {
    QQuickWindow& window = shell->window();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? ui::darkPalette() : QApplication::style()->standardPalette());
        settle();
        Station station = test::loopbackStation("Sliders");
        station.wifiBuffer = 3;  // the track's right part shows unfilled
        favorites->setFavorites({station});
        shell->controller().editFavorite(0);
        settle();
        for (const char* name : {"sliderVolume", "sliderWiFiBuffer"}) {
            SCOPED_TRACE(name);
            QQuickItem* slider = nullptr;
            for (QQuickItem* found : test::visualChildren(window.contentItem(), QString::fromLatin1(name))) slider = found;
            ASSERT_TRUE(slider);
            ASSERT_TRUE(scrollEditorTo(slider));
            auto* handle = slider->property("handle").value<QQuickItem*>();
            auto* track = slider->property("background").value<QQuickItem*>();
            ASSERT_TRUE(handle && track);
            const QImage image = window.grabWindow();
            const QRect knob = handle->mapRectToScene(QRectF(0, 0, handle->width(), handle->height())).toAlignedRect();
            const QRectF groove = track->mapRectToScene(QRectF(0, 0, track->width(), track->height()));
            const QColor background = image.pixelColor(static_cast<int>(groove.left()) - 6, knob.center().y());
            double strongest = 0;
            for (int y = knob.top(); y <= knob.bottom(); ++y)
                for (int x = knob.left(); x <= knob.right(); ++x)
                    strongest = std::max(strongest, test::contrast(image.pixelColor(x, y), background));
            EXPECT_GE(strongest, 3.0) << "the handle on " << background.name().toStdString();
            const QColor unfilled = image.pixelColor(static_cast<int>(groove.left() + groove.width() * 0.9),
                                                     static_cast<int>(groove.center().y()));
            const QColor filled = image.pixelColor(static_cast<int>(groove.left() + 2 + handle->width() / 4),
                                                   static_cast<int>(groove.center().y()));
            EXPECT_GE(test::contrast(std::string(name) == "sliderVolume" ? filled : unfilled, background), 3.0)
                << "the track " << unfilled.name().toStdString() << " / " << filled.name().toStdString() << " on "
                << background.name().toStdString();
        }
        shell->editor().cancel();
        settle();
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
}

// The toggles line up with the fields, the label at their left edge and the
// switch at their right, and are drawn as the panel's controls: the accent when
// on, the slider's track when off, each standing out 3:1 in dark and light.
TEST_F(EditorWindows, TogglesLineUpWithTheFieldsInThePanelsColours) {
    QQuickWindow& window = shell->window();
    const auto named = [&](const char* name) {
        const auto found = test::visualChildren(window.contentItem(), QString::fromLatin1(name));
        return found.empty() ? nullptr : found.front();
    };
    const auto scene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? ui::darkPalette() : QApplication::style()->standardPalette());
        settle();
        Station station = test::loopbackStation("Toggles");
        station.autoShazam = true;
        favorites->setFavorites({station});
        shell->controller().editFavorite(0);
        settle();
        QQuickItem* field = named("editorName");
        ASSERT_TRUE(field);
        const QRectF fieldRect = scene(field);
        for (const char* name : {"editorExcludeFromHistory", "editorAutoShazam"}) {
            SCOPED_TRACE(name);
            QQuickItem* toggle = named(name);
            ASSERT_TRUE(toggle);
            auto* indicator = toggle->property("indicator").value<QQuickItem*>();
            auto* label = toggle->property("contentItem").value<QQuickItem*>();
            ASSERT_TRUE(indicator && label);
            EXPECT_DOUBLE_EQ(scene(label).left(), fieldRect.left());
            EXPECT_DOUBLE_EQ(scene(indicator).right(), fieldRect.right());

            // Scrolled into view, then read from the screen once the track's colour has
            // ended its animation from the other scheme's (a busy machine reads it midway).
            ASSERT_TRUE(scrollEditorTo(toggle));
            QQmlExpression target(qmlContext(indicator), indicator,
                                  QStringLiteral("control.checked ? Theme.accent : Theme.sliderTrack"));
            const QColor settled = target.evaluate().value<QColor>();
            ASSERT_TRUE(settled.isValid());
            ASSERT_TRUE(test::settleUntil([&] { return indicator->property("color").value<QColor>() == settled; }));
            settle();
            const QImage image = window.grabWindow();
            const QRect track = scene(indicator).toAlignedRect();
            const QColor background = image.pixelColor(track.left() - 4, track.center().y());
            // The track's colour beside its handle (the handle sits at the end it is switched to).
            const bool on = toggle->property("checked").toBool();
            const QColor drawn = image.pixelColor(on ? track.left() + 4 : track.right() - 4, track.center().y());
            EXPECT_EQ(on, std::string(name) == "editorAutoShazam");
            // The accent's blue (#007aff, #0a84ff), as the renderer blends it.
            if (on) EXPECT_TRUE(std::abs(drawn.hue() - 211) <= 6 && drawn.saturation() > 180) << drawn.name().toStdString();
            EXPECT_GE(test::contrast(drawn, background), 3.0)
                << drawn.name().toStdString() << " on " << background.name().toStdString();
        }
        shell->editor().cancel();
        settle();
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
}

// The main action of the editor (Save) and of the restore window (Restore)
// stands out: filled with the accent, dark and light.
TEST_F(EditorWindows, SaveAndRestoreAreFilledWithTheAccent) {
    favorites->setFavorites({test::loopbackStation("Prominent")});
    const auto path = test::version3BackupFile();
    ASSERT_TRUE(path);
    dialogs->answer = *path;
    // A point inside the button, clear of its words.
    const auto fill = [](QQuickWindow& window, const char* name) {
        QQuickItem* button = nullptr;
        for (QQuickItem* found : test::visualChildren(window.contentItem(), QString::fromLatin1(name))) button = found;
        if (!button) return QColor();
        const QPointF at = button->mapToScene(QPointF(5, button->height() / 2));
        return window.grabWindow().pixelColor(at.toPoint());
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? ui::darkPalette() : QApplication::style()->standardPalette());
        const QColor accent(dark ? "#0a84ff" : "#007aff");
        const auto near = [&](const QColor& c) {
            return std::abs(c.red() - accent.red()) <= 12 && std::abs(c.green() - accent.green()) <= 12 &&
                   std::abs(c.blue() - accent.blue()) <= 12;
        };
        settle();
        shell->controller().editFavorite(0);
        settle();
        const QColor save = fill(shell->window(), "editorSave");
        EXPECT_TRUE(near(save)) << save.name().toStdString();
        shell->editor().cancel();
        settle();

        shell->controller().actions().runRestore();
        ASSERT_TRUE(test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
        auto* window = qobject_cast<QQuickWindow*>(shell->restoreWindow().window());
        ASSERT_TRUE(window);
        settle();
        const QColor restore = fill(*window, "restoreConfirm");
        EXPECT_TRUE(near(restore)) << restore.name().toStdString();
        shell->restoreWindow().cancel();
        ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    }
    QApplication::setPalette(QApplication::style()->standardPalette());
}

// Return restores wherever the focus is, so the Restore button shows its ring from the
// window's opening on, and also while the keys are on Cancel: a line of the accent
// apart from the accent fill, as drawn.
TEST_F(EditorWindows, TheRestoreWindowShowsTheButtonReturnPresses) {
    const auto path = test::version3BackupFile();
    ASSERT_TRUE(path);
    dialogs->answer = *path;
    shell->controller().actions().runRestore();
    ASSERT_TRUE(test::settleUntil([&] { return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible(); }));
    auto* window = qobject_cast<QQuickWindow*>(shell->restoreWindow().window());
    ASSERT_TRUE(window);
    settle();
    const auto ringShown = [&] {
        QQuickItem* button = nullptr;
        for (QQuickItem* found : test::visualChildren(window->contentItem(), QStringLiteral("restoreConfirm")))
            button = found;
        if (!button) return false;
        const QImage shot = window->grabWindow();
        const qreal ratio = shot.devicePixelRatio();
        const QPointF edge = button->mapToScene(QPointF(button->width(), button->height() / 2));
        // The fill, clear of the words, is the accent the ring is drawn in.
        const QPointF inside = button->mapToScene(QPointF(5, button->height() / 2));
        const QColor accent = shot.pixelColor(int(inside.x() * ratio), int(inside.y() * ratio));
        const auto isAccent = [&](int dx) {
            const QColor c = shot.pixelColor(int((edge.x() + dx) * ratio), int(edge.y() * ratio));
            return std::abs(c.red() - accent.red()) <= 12 && std::abs(c.green() - accent.green()) <= 12 &&
                   std::abs(c.blue() - accent.blue()) <= 12;
        };
        // Out from the button's right edge: the window's colour, then the ring.
        bool gap = false;
        for (int dx = 0; dx < 8; ++dx) {
            if (!isAccent(dx)) gap = true;
            else if (gap) return true;
        }
        return false;
    };
    struct Case {
        const char* when;
        std::function<void()> before;
    };
    const std::vector<Case> cases{
        {"opened", [] {}},
        {"the keys on Cancel", [&] {
             for (QQuickItem* cancel : test::visualChildren(window->contentItem(), QStringLiteral("restoreCancel")))
                 cancel->forceActiveFocus(Qt::TabFocusReason);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        c.before();
        settle();
        EXPECT_TRUE(ringShown());
    }
    shell->restoreWindow().cancel();
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
}

// A logo address that is not a web address (a local path, a file address)
// says under the field that only web addresses are taken.
TEST_F(EditorWindows, ALogoThatIsNoWebAddressSaysWhyNothingShows) {
    const QString notice = QString::fromLatin1(EditFavoriteSheetModel::kLogoNotWebMessage);
    struct Case {
        const char* text;
        bool said;
    };
    const std::vector<Case> cases{{"/home/me/logo.png", true},
                                  {"file:///home/me/logo.png", true},
                                  {"ftp://example.org/logo.png", true},
                                  {"https://example.org/logo.png", false},
                                  {"  http://127.0.0.1:1/logo.png ", false},
                                  {"   ", false},
                                  {"", false}};
    shell->controller().addStream();
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        shell->editor().setFaviconURL(QString::fromUtf8(c.text));
        settle();
        const auto shown = test::visualChildren(shell->window().contentItem(), QStringLiteral("editorLogoNotice"));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.front()->isVisible(), c.said);
        if (c.said) EXPECT_EQ(shown.front()->property("text").toString(), notice);
    }
    shell->editor().cancel();
    settle();
}

// Each slider, dragged with the mouse or stepped with the keys, saves the value
// its label shows; the volume is heard at once while the station plays.
TEST_F(EditorWindows, EachSliderSavesTheValueItShows) {
    struct Case {
        const char* slider;
        bool drag;
        // The value text once moved, and what was stored for it.
        const char* shown;
        std::function<std::string(const Station&)> stored;
    };
    const auto number = [](const auto& value) {
        std::ostringstream out;
        if (value) out << *value; else out << "-";
        return out.str();
    };
    const std::vector<Case> cases{
        {"Volume", true, "75%", [&](const Station& s) { return number(s.volumeOffset); }},
        {"Volume", false, "97%", [&](const Station& s) { return number(s.volumeOffset); }},
        {"WiFiBuffer", true, "22s", [&](const Station& s) { return number(s.wifiBuffer); }},
        {"WiFiBuffer", false, "3s", [&](const Station& s) { return number(s.wifiBuffer); }},
        {"ConnectatStart", true, "15×", [&](const Station& s) { return number(s.warmupAttempts); }},
        {"ConnectatStart", false, "5×", [&](const Station& s) { return number(s.warmupAttempts); }},
        {"WaitEach", true, "7.6s", [&](const Station& s) { return number(s.warmupDelaySeconds); }},
        {"WaitEach", false, "1.3s", [&](const Station& s) { return number(s.warmupDelaySeconds); }},
        {"Cooldown", true, "22 min", [&](const Station& s) { return number(s.warmupCooldownMinutes); }},
        {"Cooldown", false, "3 min", [&](const Station& s) { return number(s.warmupCooldownMinutes); }},
    };
    // What the stored value reads as in the slider's own value text.
    const std::map<std::string, std::function<std::string(const std::string&)>> expected{
        {"Volume", [&](const std::string& t) { return number(std::optional<double>(std::stoi(t) / 100.0)); }},
        {"WiFiBuffer", [](const std::string& t) { return std::to_string(std::stoi(t)); }},
        {"ConnectatStart", [](const std::string& t) { return std::to_string(std::stoi(t)); }},
        {"WaitEach", [&](const std::string& t) { return number(std::optional<double>(std::stod(t))); }},
        {"Cooldown", [](const std::string& t) { return std::to_string(std::stoi(t)); }},
    };
    QQuickWindow& window = shell->window();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slider) + (c.drag ? " dragged" : " by keys"));
        // Connect at Start on, so Wait Each and Cooldown show.
        Station station = test::loopbackStation("Sliders");
        station.warmupAttempts = 2;
        favorites->setFavorites({station});
        player->play(station, false);
        settle();
        engine->calls.clear();
        shell->controller().editFavorite(0);
        settle();
        ASSERT_EQ(shell->controller().content(), "editor");
        const auto found = test::visualChildren(window.contentItem(), QStringLiteral("slider") + c.slider);
        ASSERT_EQ(found.size(), 1u);
        QQuickItem* slider = found.front();
        slider->forceActiveFocus();
        settle();
        // Scrolled to the middle of what the window shows of the form, as a hand on the wheel would.
        QQuickItem* area = slider->parentItem();
        while (area && !area->inherits("QQuickFlickable")) area = area->parentItem();
        ASSERT_TRUE(area);
        // The form lays out on the window's next polish.
        QQuickItem* content = area->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(test::settleUntil([&] {
            return area->property("contentHeight").toDouble() >= slider->mapToItem(content, QPointF(0, slider->height())).y();
        }));
        const QRectF areaRect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        const double top = std::max(areaRect.top(), 0.0), bottom = std::min(areaRect.bottom(), double(window.height()));
        const auto sliderCentre = [&] { return slider->mapToScene(QPointF(0, slider->height() / 2)).y(); };
        const double most = std::max(0.0, area->property("contentHeight").toDouble() - area->height());
        area->setProperty("contentY", std::clamp(area->property("contentY").toDouble() + sliderCentre() - (top + bottom) / 2, 0.0, most));
        settle();
        ASSERT_TRUE(sliderCentre() > top && sliderCentre() < bottom) << sliderCentre();
        const double from = slider->property("from").toDouble(), to = slider->property("to").toDouble();
        const double startValue = slider->property("value").toDouble();
        if (c.drag) {
            // From the handle to a point along the groove, in small steps as a hand would.
            auto* handle = slider->property("handle").value<QQuickItem*>();
            ASSERT_TRUE(handle);
            const QPointF grab = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
            const double share = (std::stod(c.shown) - from) / (to - from);
            // Where the handle's centre stands for that share of the range.
            const double left = slider->property("leftPadding").toDouble();
            const double groove = slider->width() - left - slider->property("rightPadding").toDouble() - handle->width();
            const QPointF target =
                slider->mapToScene(QPointF(left + handle->width() / 2 + share * groove, slider->height() / 2));
            QTest::mousePress(&window, Qt::LeftButton, {}, grab.toPoint());
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(&window, (grab + (target - grab) * step / 10.0).toPoint());
            QTest::mouseRelease(&window, Qt::LeftButton, {}, target.toPoint());
        } else {
            const double step = slider->property("stepSize").toDouble();
            const int presses = static_cast<int>(std::lround((std::stod(c.shown) - startValue) / step));
            for (int i = 0; i < std::abs(presses); ++i)
                QTest::keyClick(&window, presses > 0 ? Qt::Key_Right : Qt::Key_Left);
        }
        settle();
        const QStringList texts = editorTexts();
        const QString shown = [&] {
            // The value text sits right after the slider group's label.
            const QString label = QString(c.slider) == "WiFiBuffer" ? "WiFi Buffer"
                                  : QString(c.slider) == "ConnectatStart" ? "Connect at Start"
                                  : QString(c.slider) == "WaitEach" ? "Wait Each" : QString(c.slider);
            const auto at = texts.indexOf(label);
            return at >= 0 && at + 1 < texts.size() ? texts[at + 1] : QString();
        }();
        EXPECT_NE(slider->property("value").toDouble(), startValue);
        if (c.drag) {
            // A drag lands within a step of where it let go.
            EXPECT_NEAR(shown.toStdString().empty() ? -1 : std::stod(shown.toStdString()), std::stod(c.shown),
                        slider->property("stepSize").toDouble() * 1.01) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        }
        if (std::string(c.slider) == "Volume") {
            const std::string preview = "previewVolumeOffset " + std::to_string(std::stoi(shown.toStdString()) / 100.0);
            ASSERT_FALSE(engine->calls.empty());
            EXPECT_EQ(engine->calls.back(), preview);
        }
        shell->editor().save();
        settle();
        ASSERT_EQ(favorites->list().size(), 1u);
        EXPECT_EQ(c.stored(favorites->list().front()), expected.at(c.slider)(shown.toStdString()));
        ASSERT_NE(shell->controller().content(), "editor");
    }
}

// A focused URL field scrolled out of the form is drawn nowhere: its text and
// cursor showed over the header's buttons, a step further over the tabs, as the
// cursor blinked, until the focus moved.
TEST_F(EditorWindows, AFocusedFieldScrolledAwayDrawsNothingOutsideTheForm) {
    QQuickWindow& window = shell->window();
    shell->controller().addStream();
    settle();
    shell->editor().addStreamURL();
    settle();
    QQuickItem* field = nullptr;
    for (QQuickItem* found : test::visualChildren(window.contentItem(), QStringLiteral("editorStreamURL1"))) field = found;
    ASSERT_TRUE(field);
    // The form's scrolled area: the Flickable around the URL list.
    QQuickItem* form = field->parentItem();
    while (form && !(form->inherits("QQuickFlickable") && !form->inherits("QQuickListView"))) form = form->parentItem();
    ASSERT_TRUE(form);
    const int formTop = static_cast<int>(form->mapToScene(QPointF(0, 0)).y());
    const auto above = [&] { return window.grabWindow().copy(0, 0, window.width(), formTop); };

    field->forceActiveFocus();
    for (const char c : std::string("http://127.0.0.1:1/a-long-alternative-stream-address.mp3"))
        QTest::keyClick(&window, c);
    settle();
    ASSERT_TRUE(field->hasActiveFocus());
    const QImage before = above();
    for (const double down : {140.0, 180.0, 220.0, 400.0}) {
        SCOPED_TRACE(down);
        const double y = field->mapToItem(form->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
        form->setProperty("contentY", std::min(y + down, form->property("contentHeight").toDouble() - form->height()));
        // Through a few blinks of the cursor.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const QImage after = above();
        int differing = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x) differing += after.pixel(x, y) != before.pixel(x, y);
        EXPECT_EQ(differing, 0);
        if (differing) after.save(QString("/tmp/leak-%1.png").arg(down));
    }
    shell->editor().cancel();
    settle();
}

// The remove button of a URL row takes a click anywhere on it, and shows its
// help under the pointer (the URL list's scroller lay over its right part).
TEST_F(EditorWindows, RemoveStreamURLTakesAClickAnywhereOnIt) {
    QQuickWindow& window = shell->window();
    shell->controller().addStream();
    settle();
    for (int i = 0; i < 3; ++i) shell->editor().addStreamURL();
    settle();
    QAbstractItemModel* rows = shell->editor().streams();
    ASSERT_EQ(rows->rowCount(), 4);
    for (const double across : {0.15, 0.5, 0.85}) {
        SCOPED_TRACE(across);
        QQuickItem* remove = nullptr;
        for (QQuickItem* candidate : test::visualChildren(window.contentItem(), QString()))
            if (!remove && candidate->property("tip").toString() == "Remove Stream URL" && candidate->isVisible())
                remove = candidate;
        ASSERT_TRUE(remove);
        const QPoint at = remove->mapToScene(QPointF(remove->width() * across, remove->height() / 2)).toPoint();
        QTest::mouseMove(&window, at);
        EXPECT_TRUE(test::settleUntil([&] { return !test::shownTips(window.contentItem()).empty(); }, std::chrono::seconds(3)));
        const int before = rows->rowCount();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at);
        settle();
        EXPECT_EQ(rows->rowCount(), before - 1);
        QTest::mouseMove(&window, QPoint(5, 5));
        settle();
    }
    shell->editor().cancel();
    settle();
}

// A favorite's streams cost the editor work in proportion to their number, to
// open it, type in one row, take a probe result and save: twice the streams,
// at most about twice the allocations (copying the station for each row made
// it four times).
TEST_F(EditorWindows, ManyStreamsCostWorkInProportion) {
    struct Costs {
        std::size_t open, type, probed, save;
    };
    const auto measure = [&](std::size_t count) {
        Station station = test::manyStreamsStation(count);
        favorites->setFavorites({station});
        settle();
        Costs costs{};
        auto before = test::allocationCount();
        shell->controller().editFavorite(0);
        settle();
        costs.open = test::allocationCount() - before;
        EXPECT_EQ(shell->editor().streams()->rowCount(), static_cast<int>(count));

        before = test::allocationCount();
        shell->editor().setStreamURL(static_cast<int>(count / 2), QStringLiteral("rtsp://127.0.0.1:1/typed"));
        settle();
        costs.type = test::allocationCount() - before;

        (*station.catalogStreams)[1].bitrate = 256;
        before = test::allocationCount();
        favorites->replaceFavorite(station);
        settle();
        costs.probed = test::allocationCount() - before;

        before = test::allocationCount();
        shell->editor().save();
        EXPECT_TRUE(test::settleUntil([&] { return shell->controller().content() != "editor"; }));
        settle();
        costs.save = test::allocationCount() - before;
        EXPECT_EQ(favorites->list().front().catalogStreams->size(), count);
        return costs;
    };
    const Costs small = measure(250), large = measure(500);
    // A drawn frame or a timer may fall into either measurement: some slack,
    // far below what copying the station for each row costs (millions here).
    const auto proportionate = [](std::size_t a, std::size_t b) { return double(b) <= 2.6 * double(a) + 20000; };
    EXPECT_TRUE(proportionate(small.open, large.open)) << small.open << " → " << large.open;
    EXPECT_TRUE(proportionate(small.type, large.type)) << small.type << " → " << large.type;
    EXPECT_TRUE(proportionate(small.probed, large.probed)) << small.probed << " → " << large.probed;
    EXPECT_TRUE(proportionate(small.save, large.save)) << small.save << " → " << large.save;
}

// A pasted name over the editor's bound is cut to it, between two characters,
// and the sheet says so; the field shows what is kept and Save stores that.
TEST_F(EditorWindows, OverlongPastedNameIsCutVisibly) {
    shell->controller().addStream();
    settle();
    ASSERT_EQ(shell->controller().content(), "editor");
    QQuickWindow& window = shell->window();
    const auto field = test::visualChildren(window.contentItem(), QStringLiteral("editorName"));
    const auto notice = test::visualChildren(window.contentItem(), QStringLiteral("editorNameNotice"));
    ASSERT_EQ(field.size(), 1u);
    ASSERT_EQ(notice.size(), 1u);
    // 40,000 two-byte letters: past the field's own 32,767 too.
    const QString pasted(40000, QChar(0x00e9));
    QGuiApplication::clipboard()->setText(pasted);
    field.front()->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier);
    settle();
    const std::string kept = field.front()->property("text").toString().toStdString();
    EXPECT_EQ(kept.size(), kMaxNameBytes);
    EXPECT_TRUE(kept == pasted.toStdString().substr(0, kMaxNameBytes));
    EXPECT_TRUE(shell->editor().name().toStdString() == kept);
    EXPECT_TRUE(notice.front()->isVisible());
    EXPECT_TRUE(editorTexts().contains(QString::fromUtf8(EditFavoriteSheetModel::kNameCutMessage)));

    // Pasted again over itself: still the same bound, still said.
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(field.front()->property("text").toString().toStdString() == kept);
    EXPECT_TRUE(notice.front()->isVisible());

    const std::size_t before = favorites->list().size();
    shell->editor().setStreamURL(0, QStringLiteral("http://127.0.0.1:1/long"));
    shell->editor().save();
    settle();
    ASSERT_EQ(favorites->list().size(), before + 1);
    EXPECT_TRUE(favorites->list().back().name == kept);

    // A name within the bound says nothing.
    shell->controller().addStream();
    settle();
    field.front()->forceActiveFocus();
    for (const Qt::Key k : {Qt::Key_S, Qt::Key_H, Qt::Key_O, Qt::Key_R, Qt::Key_T}) QTest::keyClick(&window, k);
    settle();
    EXPECT_FALSE(notice.front()->isVisible());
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
