#include "Platform/ui/StatusItem.h"

#include "Platform/ui/SymbolMap.h"

#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>


namespace tavelo::ui {

namespace {

// The template's two inks: each keeps more than 7:1 against the tray it suits.
QIcon trayIcon(bool dark) { return SymbolMap::icon("radio", dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1c, 0x1c, 0x1e), 64); }

}  // namespace

std::unique_ptr<StatusItem> StatusItem::create(std::function<void(QRect)> clicked) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::unique_ptr<StatusItem>(new StatusItem(std::move(clicked)));
}

StatusItem::StatusItem(std::function<void(QRect)> clicked)
    : icon_(std::make_unique<QSystemTrayIcon>(trayIcon(false))), clicked_(std::move(clicked)) {
    icon_->setToolTip(QStringLiteral("Tavelo"));
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick &&
            reason != QSystemTrayIcon::Context)
            return;
        // The host names no place: the pointer is on the icon it just clicked.
        if (!icon_->geometry().isValid()) clickedAt_ = QCursor::pos();
        click();
    });
    icon_->show();
}

StatusItem::~StatusItem() = default;

QRect StatusItem::anchor() const {
    const QRect geometry = icon_->geometry();
    if (geometry.isValid()) return geometry;
    return clickedAt_ ? QRect(*clickedAt_, QSize(1, 1)) : QRect();
}

void StatusItem::click() {
    if (clicked_) clicked_(anchor());
}

void StatusItem::setDark(bool dark) {
    if (drawn_ && dark == dark_) return;
    dark_ = dark;
    drawn_ = true;
    icon_->setIcon(trayIcon(dark));
}

}  // namespace tavelo::ui
