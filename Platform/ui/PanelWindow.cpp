#include "Platform/ui/PanelWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>

namespace tavelo::ui {

PanelWindow::PanelWindow(Style style) : style_(style) {
    setResizeMode(QQuickView::SizeViewToRootObject);
    setTitle(QStringLiteral("Tavelo"));
    if (style == Style::dropDown) setFlags(Qt::Tool | Qt::FramelessWindowHint);
    setColor(Qt::transparent);
}

QPoint PanelWindow::placement(QRect icon) const {
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    QPoint at;
    if (style_ == Style::plainWindow) {
        at = area.center() - QPoint(width() / 2, height() / 2);
    } else if (icon.isValid()) {
        // Under the icon, or above it when the tray sits at the bottom.
        at = QPoint(icon.center().x() - width() / 2, icon.bottom() + 4);
        if (at.y() + height() > area.bottom()) at.setY(icon.top() - height() - 4);
    } else {
        at = QCursor::pos() + QPoint(-width() / 2, 8);
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    return at;
}

void PanelWindow::showPanel(QRect icon) {
    setPosition(placement(icon));
    show();
    raise();
    requestActivate();
}

void PanelWindow::toggle(QRect icon) {
    if (isVisible()) {
        hide();
    } else if (!focusHide_.isValid() || focusHide_.elapsed() > 300) {
        showPanel(icon);
    }
}

bool PanelWindow::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::FocusOut:
            if (style_ == Style::dropDown && holds_ == 0 && isVisible()) {
                focusHide_.start();
                hide();
            }
            break;
        case QEvent::Show:
            if (onVisibility) onVisibility(true);
            break;
        case QEvent::Hide:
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
        hide();
        e->accept();
        return;
    }
    QQuickView::keyPressEvent(e);
}

}  // namespace tavelo::ui
