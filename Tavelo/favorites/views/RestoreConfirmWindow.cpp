/*
 * Drives the restore confirmation window and serves as the object its QML reads and calls. open()
 * makes a model or tells the present one of a new pick, loads the QML window if there is none,
 * then centres and shows it. The properties read through to the model, and its changes are relayed
 * by the one changed signal. A restore that ends comes back through dismiss(), which closes the
 * window and lets the model go in closed().
 */
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"

#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QWindow>

namespace tavelo {

RestoreConfirmWindow::RestoreConfirmWindow(std::shared_ptr<FavoritesViewModel> favorites, QQmlEngine& engine,
                                           std::function<void()> restored, QObject* parent)
    : QObject(parent), favorites_(std::move(favorites)), engine_(engine), restored_(std::move(restored)) {}

RestoreConfirmWindow::~RestoreConfirmWindow() {
    connections_.clear();
    // A QPointer reads null once the window was destroyed elsewhere, so this delete cannot run on
    // it a second time.
    if (window_) delete window_.data();
}

void RestoreConfirmWindow::open(QWindow* panel) {
    if (!model_) {
        RestoreConfirmModel::Dependencies deps;
        deps.favorites = favorites_;
        deps.restored = restored_;
        // Closing from inside the model's own call: the window goes on a later turn.
        deps.dismiss = [this] { QMetaObject::invokeMethod(this, [this] { dismiss(); }, Qt::QueuedConnection); };
        model_ = RestoreConfirmModel::create(std::move(deps));
        connections_.push_back(model_->changed.connect([this] { Q_EMIT changed(); }));
    } else {
        // A model is still here when the window is already up or a restore outlived it. It is
        // kept, so its changed signal is not connected twice.
        model_->picked();
    }
    if (!window_) {
        QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Tavelo/Favorites/RestoreConfirmWindow.qml")));
        // The property has to be set before create(), because the QML bindings look up
        // restoreWindow while the window is being made.
        auto* context = new QQmlContext(engine_.rootContext(), this);
        context->setContextProperty(QStringLiteral("restoreWindow"), this);
        QObject* made = component.create(context);
        window_ = qobject_cast<QWindow*>(made);
        if (!window_) {
            qWarning("%s", qPrintable(component.errorString()));
            delete made;
            return;
        }
    }
    QScreen* screen = panel && panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        window_->setScreen(screen);
        // For a 1920x1080 area at 0,0 center() is 959,539, so a 400x300 window goes to 759,389.
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    Q_EMIT changed();
    window_->show();
    window_->requestActivate();
}

bool RestoreConfirmWindow::running() const { return model_ && model_->isRunning(); }
bool RestoreConfirmWindow::buttonsEnabled() const { return !model_ || model_->buttonsEnabled(); }
bool RestoreConfirmWindow::restoreEnabled() const { return !model_ || model_->restoreEnabled(); }
QString RestoreConfirmWindow::errorText() const {
    return model_ && model_->errorText()
               ? QGuiApplication::translate("RestoreConfirmWindow", model_->errorText()->c_str())
               : QString();
}

void RestoreConfirmWindow::restore() {
    if (model_) model_->restore();
}

void RestoreConfirmWindow::cancel() {
    if (model_) model_->cancel();
}

void RestoreConfirmWindow::closed() {
    if (!model_) return;
    // The picked bytes stay pending (the title-bar button is no Cancel); a
    // running restore still finishes, and its end lets the model go.
    if (model_->isRunning()) return;
    // model_ is null before changed is emitted, so the getters already answer as without a model:
    // not running, buttons enabled, no error.
    auto model = std::move(model_);
    connections_.clear();
    Q_EMIT changed();
}

void RestoreConfirmWindow::dismiss() {
    // If closing makes QML call closed() itself, the direct call below finds no model and returns.
    if (window_) window_->close();
    closed();
}

}  // namespace tavelo
