#pragma once
// The tray icon (StatusNotifierItem through QSystemTrayIcon). A click toggles
// the panel; the icon's geometry, when the tray gives one, places it.

#include <QObject>
#include <QRect>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace tavelo::ui {

class StatusItem final : public QObject {
public:
    // Nothing when the desktop has no tray.
    static std::unique_ptr<StatusItem> create(std::function<void(QRect iconGeometry)> clicked);
    ~StatusItem() override;
    QRect geometry() const;
    void click();  // as the user's own click

private:
    explicit StatusItem(std::function<void(QRect)> clicked);
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void(QRect)> clicked_;
};

}  // namespace tavelo::ui
