#include "Platform/ui/StatusItem.h"

#include "Platform/ui/SymbolMap.h"

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace tavelo::ui {

namespace {

QIcon trayIcon() { return SymbolMap::icon("radio", QColor(0x55, 0x55, 0x55), 64); }

}  // namespace

std::unique_ptr<StatusItem> StatusItem::create(std::function<void(QRect)> clicked) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::unique_ptr<StatusItem>(new StatusItem(std::move(clicked)));
}

StatusItem::StatusItem(std::function<void(QRect)> clicked)
    : icon_(std::make_unique<QSystemTrayIcon>(trayIcon())), clicked_(std::move(clicked)) {
    icon_->setToolTip(QStringLiteral("Tavelo"));
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) click();
    });
    icon_->show();
}

StatusItem::~StatusItem() = default;

QRect StatusItem::geometry() const { return icon_->geometry(); }

void StatusItem::click() {
    if (clicked_) clicked_(geometry());
}

}  // namespace tavelo::ui
