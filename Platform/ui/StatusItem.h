#pragma once
// The tray icon (StatusNotifierItem through QSystemTrayIcon). Its one action is
// the panel: a click, a double click and a right-click (the host's ContextMenu)
// all toggle it. The icon is a template drawn in a light or dark ink: the shape
// of the given one-ink image, else a radio symbol. The ink follows the tray's
// own colour where the screen shows it, whatever the program's scheme; else
// the scheme.
// xfce4-panel 4.18 sends no ContextMenu: on a right-click it pops up the item's
// exported menu when it has rows, else its own plug-in menu.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIcon;
class QSystemTrayIcon;

namespace tavelo::ui {

class StatusItem final : public QObject {
public:
    // Nothing when the desktop has no tray.
    static std::unique_ptr<StatusItem> create(std::function<void(QRect anchor)> clicked, QString templateSource = {});
    ~StatusItem() override;
    // Whether an XEmbed tray (the owner of the X display's _NET_SYSTEM_TRAY_S0)
    // is there; false off X11. Asks the X server, never D-Bus.
    static bool xembedTrayPresent();
    // Where the tray is: the icon's geometry when the host gives one, else the
    // point of the last click on it; invalid when neither is known.
    QRect anchor() const;
    void click();  // as the user's own click, without a pointer on the icon
    // Light ink on a dark tray, dark ink on a light one.
    void setDark(bool dark);
    bool dark() const { return dark_; }
    // Inks the icon for the tray it lies on, or for `schemeDark` while the tray
    // cannot be seen; looks again when the work area changes, and once a moment
    // later (a panel redraws after a change of scheme).
    void followTray(bool schemeDark);
    // Whether the tray's panel (the screen's edge that the work area leaves out)
    // is dark; nothing when there is no such edge or the screen cannot be read.
    static std::optional<bool> trayLooksDark();

private:
    StatusItem(std::function<void(QRect)> clicked, QString templateSource);
    QIcon inked(bool dark) const;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void(QRect)> clicked_;
    QString templateSource_;
    std::optional<QPoint> clickedAt_;
    void lookAtTray();
    bool dark_ = false;
    bool drawn_ = false;
    bool schemeDark_ = false;
};

}  // namespace tavelo::ui
