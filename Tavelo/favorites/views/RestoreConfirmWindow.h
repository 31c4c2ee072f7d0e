#pragma once
// The "Restore Tavelo Backup" window for QML: a top-level window over a fresh
// RestoreConfirmModel each time the settings menu's restore has picked a file,
// centred on the panel's screen.

#include "Platform/runtime/Signal.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QQmlEngine;


namespace tavelo {

class FavoritesViewModel;
class RestoreConfirmModel;

class RestoreConfirmWindow final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool buttonsEnabled READ buttonsEnabled NOTIFY changed)
    Q_PROPERTY(bool restoreEnabled READ restoreEnabled NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    // `restored` runs after each restore that succeeded.
    RestoreConfirmWindow(std::shared_ptr<FavoritesViewModel> favorites, QQmlEngine& engine,
                         std::function<void()> restored = {}, QObject* parent = nullptr);
    ~RestoreConfirmWindow() override;

    // Shows the window for the picked backup, centred on `panel`'s screen.
    void open(QWindow* panel);
    QWindow* window() const { return window_; }

    bool running() const;
    bool buttonsEnabled() const;
    bool restoreEnabled() const;
    QString errorText() const;

    Q_INVOKABLE void restore();
    Q_INVOKABLE void cancel();
    // The window went away by any means.
    Q_INVOKABLE void closed();

Q_SIGNALS:
    void changed();

private:
    void dismiss();

    std::shared_ptr<FavoritesViewModel> favorites_;
    QQmlEngine& engine_;
    std::function<void()> restored_;
    std::shared_ptr<RestoreConfirmModel> model_;
    std::vector<rt::Connection> connections_;
    QPointer<QWindow> window_;
};

}  // namespace tavelo
