#include "Platform/ui/StatusItem.h"

#include "Platform/ui/SymbolMap.h"
#include "Platform/ui/X11.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace tavelo::ui {

namespace {

// The template's two inks: each keeps more than 7:1 against the tray it suits.
QColor ink(bool dark) { return dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1c, 0x1c, 0x1e); }

constexpr int kTraySize = 64;
// A panel redraws a moment after the desktop's scheme changed.
constexpr int kTrayRedrawMs = 1500;

}  // namespace

std::unique_ptr<StatusItem> StatusItem::create(std::function<void(QRect)> clicked, QString templateSource) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::unique_ptr<StatusItem>(new StatusItem(std::move(clicked), std::move(templateSource)));
}

bool StatusItem::xembedTrayPresent() { return x11::selectionOwned("_NET_SYSTEM_TRAY_S0"); }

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
    // The tray's panel comes, goes or moves: its colour may have changed.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        QObject::connect(screen, &QScreen::availableGeometryChanged, this, [this] { lookAtTray(); });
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

std::optional<bool> StatusItem::trayLooksDark() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect whole = screen->geometry(), area = screen->availableGeometry();
    // The widest edge the work area leaves out: the tray's panel.
    const int top = area.top() - whole.top(), bottom = whole.bottom() - area.bottom();
    const int left = area.left() - whole.left(), right = whole.right() - area.right();
    QRect edge;
    if (top > 0 && top >= bottom && top >= left && top >= right) {
        edge = QRect(whole.left(), whole.top(), whole.width(), top);
    } else if (bottom > 0 && bottom >= left && bottom >= right) {
        edge = QRect(whole.left(), area.bottom() + 1, whole.width(), bottom);
    } else if (left > 0 && left >= right) {
        edge = QRect(whole.left(), whole.top(), left, whole.height());
    } else if (right > 0) {
        edge = QRect(area.right() + 1, whole.top(), right, whole.height());
    } else {
        return std::nullopt;
    }
    // The screen's own pixels (the root window); null where it cannot be read.
    const QImage shot = screen->grabWindow(0, edge.x() - whole.x(), edge.y() - whole.y(), edge.width(), edge.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (shot.isNull()) return std::nullopt;
    // Its most common colour is the panel's background, whatever sits on it.
    std::unordered_map<QRgb, int> counts;
    QRgb background = 0;
    int most = 0;
    for (int y = 0; y < shot.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); x += 2) {
            const int n = ++counts[line[x] | 0xff000000u];
            if (n > most) most = n, background = line[x];
        }
    }
    if (most == 0) return std::nullopt;
    return QColor::fromRgb(background).lightnessF() < 0.5;
}

void StatusItem::followTray(bool schemeDark) {
    schemeDark_ = schemeDark;
    lookAtTray();
    QTimer::singleShot(kTrayRedrawMs, this, [this] { lookAtTray(); });
}

void StatusItem::lookAtTray() { setDark(trayLooksDark().value_or(schemeDark_)); }

void StatusItem::setDark(bool dark) {
    if (drawn_ && dark == dark_) return;
    dark_ = dark;
    drawn_ = true;
    icon_->setIcon(inked(dark));
}

}  // namespace tavelo::ui
