#include "Platform/ui/PanelWindow.h"

#include "Platform/log/Logger.h"
#include "Platform/ui/X11.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmapCache>
#include <QQuickItem>
#include <QScreen>

#include <algorithm>
#include <string>

namespace tavelo::ui {

PanelWindow::PanelWindow(Style style) : style_(style) {
    setResizeMode(QQuickView::SizeViewToRootObject);
    x11::followKeyboardGrabs();
    setTitle(QStringLiteral("Tavelo"));
    if (style == Style::dropDown) setFlags(Qt::Tool | Qt::FramelessWindowHint);
    setColor(Qt::transparent);
    // A hidden panel keeps no scene graph or graphics resources.
    setPersistentGraphics(false);
    setPersistentSceneGraph(false);
    // The panel grows or shrinks (the player bar comes and goes): it stays at the tray.
    QObject::connect(this, &QWindow::heightChanged, this, [this] {
        if (isVisible() && style_ == Style::dropDown)
            setPosition(placement(style_, anchor_, size(), screen()->geometry(), screen()->availableGeometry()));
    });
    // Never shown yet: nothing runs either.
    QObject::connect(this, &QQuickView::statusChanged, this, [this](QQuickView::Status status) {
        if (status == QQuickView::Ready && !isVisible() && rootObject()) rootObject()->setVisible(false);
    });
}

QPoint PanelWindow::placement(Style style, QRect anchor, QSize size, QRect screen, QRect area) {
    QPoint at;
    if (style == Style::plainWindow) {
        at = area.center() - QPoint(size.width() / 2, size.height() / 2);
    } else if (anchor.isValid()) {
        // Under the icon, or above it when the tray sits in the lower half.
        at = QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + kGap);
        if (anchor.center().y() > screen.center().y()) at.setY(anchor.top() - size.height() - kGap);
    } else {
        // No place given: the edge the tray's panel takes from the screen (the
        // work area's cut-out), at its end where trays sit; else the top.
        const int top = area.top() - screen.top(), bottom = screen.bottom() - area.bottom();
        const int left = area.left() - screen.left(), right = screen.right() - area.right();
        const int right_x = area.right() + 1 - size.width() - kGap;
        if (bottom > 0 && bottom >= top && bottom >= left && bottom >= right) {
            at = QPoint(right_x, area.bottom() + 1 - size.height() - kGap);
        } else if (left > 0 && left > top && left > right) {
            at = QPoint(area.left() + kGap, area.top() + kGap);
        } else {
            at = QPoint(right_x, area.top() + kGap);
        }
    }
    // Inside the work area, a gap from its edges when there is room for one.
    const int gapX = area.width() >= size.width() + 2 * kGap ? kGap : 0;
    const int gapY = area.height() >= size.height() + 2 * kGap ? kGap : 0;
    at.setX(std::clamp(at.x(), area.left() + gapX, std::max(area.left(), area.right() + 1 - size.width() - gapX)));
    at.setY(std::clamp(at.y(), area.top() + gapY, std::max(area.top(), area.bottom() + 1 - size.height() - gapY)));
    return at;
}

QScreen* PanelWindow::targetScreen(QRect anchor) const {
    QScreen* s = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!s && style_ == Style::plainWindow) s = QGuiApplication::screenAt(QCursor::pos());
    if (!s) s = QGuiApplication::primaryScreen();
    return s;
}

QRect PanelWindow::fit(QScreen* s) {
    const QRect area = s->availableGeometry();
    // The window manager's frame around the plain window takes its share of the
    // work area too (known once it framed the window, and kept from then on).
    // Before the first map it is asked for, so that the window maps at the size it keeps.
    if (style_ == Style::plainWindow && !frameMargins().isNull()) {
        margins_ = frameMargins();
    } else if (style_ == Style::plainWindow && margins_.isNull() && !frameAsked_ && !isVisible()) {
        frameAsked_ = true;
        if (auto frame = x11::frameExtentsBeforeMap(*this, kFrameAnswerBound)) margins_ = *frame;
    }
    // The QML shortens its list to fit. The view would follow its root's new size
    // only a turn later, after the show: a panel taller than the work area would
    // be mapped and placed first. It takes that size now.
    if (QQuickItem* root = rootObject()) {
        // Framed, its corners are square: a rounded one would leave the
        // unpainted corner showing (black where nothing composites).
        root->setProperty("framed", style_ == Style::plainWindow);
        root->setProperty("availableHeight", area.height() - margins_.top() - margins_.bottom() - 2 * kGap);
        resize(root->size().toSize());
    }
    return area;
}

void PanelWindow::refitFrame() {
    if (style_ != Style::plainWindow || frameMargins().isNull() || frameMargins() == margins_) return;
    QScreen* s = screen();
    if (!s) return;
    const QRect area = fit(s);
    // The whole frame inside the work area, moved as little as it takes.
    const QRect frame = frameGeometry();
    const QPoint inside(std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
                        std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    if (inside != frame.topLeft()) setFramePosition(inside);
}

void PanelWindow::place() {
    QScreen* s = targetScreen(anchor_);
    if (!s) return;
    if (s != screen()) setScreen(s);
    // The tray's panel grows, moves or comes after the panel showed: the panel
    // fits the new work area (the plain window, which the user may have moved, only its height).
    if (s != workAreaScreen_) {
        QObject::disconnect(workAreaWatch_);
        workAreaScreen_ = s;
        workAreaWatch_ = QObject::connect(s, &QScreen::availableGeometryChanged, this, [this, s] {
            if (!isVisible()) return;
            if (style_ == Style::dropDown) {
                place();
            } else {
                fit(s);
            }
        });
    }
    const QRect area = fit(s);
    // The plain window's frame is what lies in the work area; the window inside it.
    const QSize framed = size().grownBy(margins_);
    setPosition(placement(style_, anchor_, framed, s->geometry(), area) + QPoint(margins_.left(), margins_.top()));
}

void PanelWindow::showPanel(QRect anchor) {
    anchor_ = anchor;
    place();
    show();
    raise();
    requestActivate();
}

void PanelWindow::toggle(QRect anchor) {
    if (isVisible()) {
        log::Logger("Panel").info("Hidden by the tray icon");
        hide();
    } else if (!focusHide_.isValid() || focusHide_.elapsed() > 300) {
        showPanel(anchor);
    }
}

bool PanelWindow::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::FocusOut:
            // A menu's keyboard grab takes the focus from the panel while its
            // hold keeps it open; the grab's focus events can come in after the
            // menu closed (and Qt gives up waiting for the focus to come back),
            // so a grab by a window of ours never hides the panel.
            if (style_ == Style::dropDown && holds_ == 0 && isVisible() && !x11::keyboardGrabbedHere()) {
                // Said so that a panel that went away names why.
                const QWindow* to = QGuiApplication::focusWindow();
                log::Logger("Panel").info("Hidden on losing the focus to " +
                                          (to ? std::string(to->metaObject()->className()) : std::string("no window of ours")));
                focusHide_.start();
                hide();
            }
            break;
        case QEvent::Expose:
        case QEvent::Move:
            // The window manager framed the window just now: the frame fits too.
            if (isVisible()) refitFrame();
            break;
        case QEvent::Show:
            if (QQuickItem* root = rootObject()) root->setVisible(true);
            if (onVisibility) onVisibility(true);
            break;
        case QEvent::Hide:
            // Nothing animates while hidden ("running: visible" follows the root),
            // and the scene graph and cached pixmaps go.
            if (QQuickItem* root = rootObject()) root->setVisible(false);
            releaseResources();
            QPixmapCache::clear();
            if (onVisibility) onVisibility(false);
            break;
        case QEvent::Close:
            // Closing the plain window only hides it; the program keeps running.
            e->ignore();
            hide();
            return true;
        default: break;
    }
    return QQuickView::event(e);
}

void PanelWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        log::Logger("Panel").info("Hidden by Escape");
        hide();
        e->accept();
        return;
    }
    QQuickView::keyPressEvent(e);
}

}  // namespace tavelo::ui
