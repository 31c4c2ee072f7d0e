// The kit's controls drawn offscreen with the software scene graph: a line
// too long for its space fades out at its end and the "Listen on" icon's
// gradient runs corner to corner (read from the rendered pixels), and the
// overlay scroller shows while its list moves and fades out after (in stepped
// animation time).

#include "Tavelo/ui/views/Appearance.h"
#include "ShellViewTestSupport.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQmlComponent>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tavelo {
namespace {

using test::settle;
using test::settleUntil;

// A window showing the QML `qml`, which may use the kit ("Tavelo.Ui").
struct Scene {
    explicit Scene(const QByteArray& qml) {
        Appearance::registerTypes();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        root = qobject_cast<QQuickItem*>(component.create());
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        root->setParent(&window);
        root->setParentItem(window.contentItem());
        window.resize(static_cast<int>(root->width()), static_cast<int>(root->height()));
        window.show();
        settleUntil([&] { return window.isExposed(); });
        settle();
    }
    QApplication& application = test::shellViewApplication();
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
};

// How dark the darkest pixel of column x between rows top and bottom is: 0 for white, 255 for black.
int inkOf(const QImage& image, int x, int top, int bottom) {
    int ink = 0;
    for (int y = top; y < bottom; ++y) ink = std::max(ink, 255 - image.pixelColor(x, y).lightness());
    return ink;
}

TEST(KitViews, ALongLineFadesAtItsEndInsteadOfBeingCut) {
    // The same line twice: wide enough to fit, and in 240 pixels.
    Scene scene(R"(
        import QtQuick
        import Tavelo.Ui
        Rectangle {
            width: 1200; height: 80; color: "white"
            FadingLabel { objectName: "plain"; x: 0; y: 0; width: 1200; color: "black"; font.pixelSize: 20
                          text: "Radio Station With A Very Long Name That Goes On And On" }
            FadingLabel { objectName: "faded"; x: 0; y: 40; width: 240; color: "black"; font.pixelSize: 20
                          text: "Radio Station With A Very Long Name That Goes On And On" }
        })");
    QQuickItem* root = scene.root;
    ASSERT_TRUE(root);
    auto* plain = root->findChild<QQuickItem*>(QStringLiteral("plain"));
    auto* faded = root->findChild<QQuickItem*>(QStringLiteral("faded"));
    ASSERT_TRUE(plain && faded);
    EXPECT_FALSE(plain->property("fading").toBool());
    EXPECT_TRUE(faded->property("fading").toBool());
    EXPECT_EQ(plain->height(), faded->height()) << "one line, no wrap";

    const QImage shot = scene.window.grabWindow();
    ASSERT_EQ(shot.width(), 1200);
    const int h = static_cast<int>(faded->height());
    // The first 85 % shows the text as the plain line does, from the same start.
    int plainInk = 0, sameStart = 0;
    for (int x = 0; x < 240 * 80 / 100; ++x) {
        const int a = inkOf(shot, x, 0, h), b = inkOf(shot, x, 40, 40 + h);
        plainInk = std::max(plainInk, a);
        sameStart = std::max(sameStart, std::abs(a - b));
    }
    EXPECT_GT(plainInk, 150);
    EXPECT_LE(sameStart, 24);
    // The last 15 % (from x 204) fades: the plain line's glyphs are there, not
    // an ellipsis nor a gap, each column lighter than the plain one by the fade.
    int plainFade = 0, fadedFade = 0, lateMiss = 0, beyond = 0;
    for (int x = 204; x < 240; ++x) {
        const int a = inkOf(shot, x, 0, h), b = inkOf(shot, x, 40, 40 + h);
        plainFade += a;
        fadedFade += b;
        const double expected = a * (240.0 - x) / 36.0;
        lateMiss = std::max(lateMiss, static_cast<int>(std::abs(b - expected)));
    }
    for (int x = 240; x < 400; ++x) beyond = std::max(beyond, inkOf(shot, x, 40, 40 + h));
    ASSERT_GT(plainFade, 0);
    EXPECT_GT(fadedFade, plainFade / 4) << "the text stops before its end";
    EXPECT_LT(fadedFade, plainFade * 3 / 4) << "the end is not faded";
    EXPECT_LE(lateMiss, 40);
    EXPECT_EQ(beyond, 0);
}

// The "Listen on" icon's two colours run from its top-left to its bottom-right
// corner: the other two corners show the same blend, halfway between them.
TEST(KitViews, TheListenIconsGradientRunsFromCornerToCorner) {
    Scene scene(R"(
        import QtQuick
        import Tavelo.Ui
        Rectangle {
            width: 280; height: 120; color: "white"
            ExpandedArtwork { anchors.fill: parent; listenURL: "https://music.example/x"; listenLabel: "Apple Music" }
        })");
    ASSERT_TRUE(scene.root);
    auto* icon = scene.root->findChild<QQuickItem*>(QStringLiteral("listenIcon"));
    ASSERT_TRUE(icon);
    const QImage shot = scene.window.grabWindow();
    const qreal inset = 3;  // inside the rounded corners, outside the note
    const auto at = [&](qreal x, qreal y) {
        return shot.pixelColor((icon->mapToScene(QPointF(x, y)) * shot.devicePixelRatio()).toPoint());
    };
    const qreal far = icon->width() - inset;
    const QColor topLeft = at(inset, inset), topRight = at(far, inset), bottomLeft = at(inset, far),
                 bottomRight = at(far, far);
    // The Apple Music colours differ most in blue (89 against 115).
    EXPECT_GT(bottomRight.blue() - topLeft.blue(), 15) << topLeft.name().toStdString() << " " << bottomRight.name().toStdString();
    EXPECT_LE(std::abs(topRight.blue() - bottomLeft.blue()), 4) << topRight.name().toStdString() << " " << bottomLeft.name().toStdString();
    EXPECT_LE(std::abs(topRight.red() - bottomLeft.red()), 4);
}

TEST(KitViews, TheOverlayScrollerShowsWhileTheListMovesAndFadesOutAfter) {
    test::SteppedAnimationTime time;
    Scene scene(R"(
        import QtQuick
        import QtQuick.Controls
        import Tavelo.Ui
        ListView {
            objectName: "list"
            width: 200; height: 200; clip: true
            flickDeceleration: 200  // a flick that lasts seconds
            model: 100
            delegate: Rectangle { width: 200; height: 30; color: index % 2 ? "white" : "lightgray" }
            ScrollBar.vertical: OverlayScrollBar {}
        })");
    QQuickItem* list = scene.root;
    ASSERT_TRUE(list);
    QQuickItem* knob = nullptr;
    for (QQuickItem* found : test::visualChildren(list, QStringLiteral("scrollerKnob"))) knob = found;
    ASSERT_TRUE(knob);
    time.step(1000);
    EXPECT_EQ(knob->opacity(), 0.0) << "shown before any scrolling";

    QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -1000));
    settle();
    ASSERT_TRUE(list->property("moving").toBool());
    time.step(500);
    ASSERT_TRUE(list->property("moving").toBool());
    EXPECT_EQ(knob->opacity(), 1.0) << "not shown while scrolling";

    QMetaObject::invokeMethod(list, "cancelFlick");
    settle();
    ASSERT_FALSE(list->property("moving").toBool());
    time.step(100);
    EXPECT_GT(knob->opacity(), 0.0) << "gone at once, without its fade";
    time.step(600);
    EXPECT_EQ(knob->opacity(), 0.0) << "still shown after its delay";
}

}  // namespace
}  // namespace tavelo
