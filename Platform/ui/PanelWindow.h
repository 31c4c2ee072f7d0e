#pragma once
// The panel's window: a frameless tool window under the tray icon (or at the
// pointer when the tray gives no place) that hides when it loses the focus and
// on Esc; without a tray a plain "Tavelo" window whose closing only hides it.
// The QML root sets the size.

#include <QElapsedTimer>
#include <QQuickView>

#include <functional>

namespace tavelo::ui {

class PanelWindow final : public QQuickView {
public:
    enum class Style { dropDown, plainWindow };

    explicit PanelWindow(Style style);
    Style style() const { return style_; }

    // Shows the panel under the icon (dropDown) or centred (plainWindow), or hides it.
    void toggle(QRect iconGeometry = {});
    void showPanel(QRect iconGeometry = {});
    // While held (menus, dialogs), focus loss does not hide the panel.
    void holdOpen() { ++holds_; }
    void releaseHold() {
        if (holds_ > 0) --holds_;
    }
    // Called on show (true) and hide (false), for the activation notifications.
    std::function<void(bool)> onVisibility;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPoint placement(QRect iconGeometry) const;
    Style style_;
    int holds_ = 0;
    // A click on the tray icon first takes the focus from the panel (hiding
    // it); the click that follows must not show it again.
    QElapsedTimer focusHide_;
};

}  // namespace tavelo::ui
