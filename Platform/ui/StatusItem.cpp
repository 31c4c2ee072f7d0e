#include "Platform/ui/StatusItem.h"

#include "Platform/ui/SymbolMap.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavelo::ui {

namespace {

// The template's two inks: each keeps more than 7:1 against the tray it suits.
QColor ink(bool dark) { return dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1c, 0x1c, 0x1e); }

constexpr int kTraySize = 64;

}  // namespace

std::unique_ptr<StatusItem> StatusItem::create(std::function<void(QRect)> clicked, QString templateSource) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::unique_ptr<StatusItem>(new StatusItem(std::move(clicked), std::move(templateSource)));
}

bool StatusItem::xembedTrayPresent() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    constexpr const char* kSelection = "_NET_SYSTEM_TRAY_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(kSelection)), kSelection),
        nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;  // never made: nobody ever owned it
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

QIcon StatusItem::inked(bool dark) const {
    const QPixmap shape = templateSource_.isEmpty() ? QPixmap() : QIcon(templateSource_).pixmap(kTraySize, kTraySize);
    if (shape.isNull()) return SymbolMap::icon("radio", ink(dark), kTraySize);
    // The template's coverage, filled with the ink.
    QImage image = shape.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), ink(dark));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

StatusItem::StatusItem(std::function<void(QRect)> clicked, QString templateSource)
    : clicked_(std::move(clicked)), templateSource_(std::move(templateSource)) {
    icon_ = std::make_unique<QSystemTrayIcon>(inked(false));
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
    icon_->setIcon(inked(dark));
}

}  // namespace tavelo::ui
