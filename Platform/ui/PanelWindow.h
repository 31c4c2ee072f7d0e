#pragma once
// The panel's window: a frameless tool window at the tray (under or over the
// icon, else at the screen edge the tray's panel takes) that hides when it loses
// the focus and on Esc; without a tray a plain "Tavelo" window whose closing only
// hides it. The QML root sets the size; the window tells it the height the work
// area leaves ("availableHeight"; for the plain window less its frame, whose
// corners it squares through "framed"), so the whole panel stays on screen, also
// when the work area changes while it shows.
// Hidden, it gives back its scene graph and renders nothing.

#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QQuickView>

#include <chrono>
#include <functional>

namespace tavelo::ui {

class PanelWindow final : public QQuickView {
public:
    enum class Style { dropDown, plainWindow };

    explicit PanelWindow(Style style);
    Style style() const { return style_; }

    // Shows the panel at the tray's place `anchor` (an icon or the point clicked;
    // invalid when unknown) or centred (plainWindow), or hides it.
    void toggle(QRect anchor = {});
    void showPanel(QRect anchor = {});
    // While held (menus, dialogs), focus loss does not hide the panel.
    void holdOpen() { ++holds_; }
    void releaseHold() {
        if (holds_ > 0) --holds_;
    }
    // Called on show (true) and hide (false), for the activation notifications.
    std::function<void(bool)> onVisibility;

    // Where a panel of `size` goes for `anchor` on a screen of `screen` whose work
    // area is `area` (all in the same coordinates).
    static QPoint placement(Style style, QRect anchor, QSize size, QRect screen, QRect area);
    static constexpr int kGap = 4;  // between the panel and the tray or the screen edge

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QScreen* targetScreen(QRect anchor) const;
    QRect fit(QScreen* screen);  // the screen's work area, the panel's height fitted to it
    void place();
    // The plain window once the window manager framed it: fitted with its frame.
    void refitFrame();
    Style style_;
    QMargins margins_;  // the plain window's frame, once known
    bool frameAsked_ = false;
    // A window manager that does not answer costs this once.
    static constexpr std::chrono::milliseconds kFrameAnswerBound{100};
    int holds_ = 0;
    QRect anchor_;
    QPointer<QScreen> workAreaScreen_;
    QMetaObject::Connection workAreaWatch_;
    // A click on the tray icon first takes the focus from the panel (hiding
    // it); the click that follows must not show it again.
    QElapsedTimer focusHide_;
};

}  // namespace tavelo::ui
