/*
 * Decodes an image at the item's size in device pixels and keeps it, so later paints only draw
 * until the source or pixel size changes.
 */
#include "Tavelo/ui/views/VectorIconItem.h"

#include <QImageReader>
#include <QPainter>
#include <QQmlFile>
#include <QQuickWindow>

#include <cmath>

namespace tavelo {

VectorIconItem::VectorIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void VectorIconItem::setSource(const QUrl& source) {
    if (source == source_) return;
    source_ = source;
    // The empty image's size never matches the one paint() computes, which forces a new decode.
    rendered_ = QImage();
    Q_EMIT sourceChanged();
    update();
}

void VectorIconItem::paint(QPainter* painter) {
    if (source_.isEmpty() || width() <= 0 || height() <= 0) return;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up, so a width of 17 at scale 1.25 (21.25) gives 22 pixels.
    const QSize pixels(int(std::ceil(width() * scale)), int(std::ceil(height() * scale)));
    if (rendered_.size() != pixels) {
        QImageReader reader(QQmlFile::urlToLocalFileOrQrc(source_));
        reader.setScaledSize(pixels);
        rendered_ = reader.read();
        if (rendered_.isNull()) return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), rendered_);
}

}  // namespace tavelo
