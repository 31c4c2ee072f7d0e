/*
 * Holds a picture and a corner radius for QML and paints the picture clipped to the rounded item
 * bounds. Setters that see a real change schedule a repaint and then notify bindings.
 */
#include "TaveloWidgetMacExtension/RoundedImage.h"

#include <QPainter>
#include <QPainterPath>

namespace tavelo {

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void RoundedImage::setImage(const QVariant& value) {
    const QImage image = value.metaType() == QMetaType::fromType<QImage>() ? value.value<QImage>() : QImage();
    // The key identifies shared image data, not equal pixels. Copies of one image match, and so do
    // two null images, so clearing twice stays silent.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    update();
    Q_EMIT imageChanged();
}

void RoundedImage::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_)) return;
    radius_ = radius;
    update();
    Q_EMIT radiusChanged();
}

void RoundedImage::paint(QPainter* painter) {
    if (image_.isNull()) return;
    const QRectF bounds(0, 0, width(), height());
    QPainterPath path;
    path.addRoundedRect(bounds, radius_, radius_);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(path);
    // The whole picture is stretched to the bounds without keeping its aspect ratio; the clip must
    // be set before drawing.
    painter->drawImage(bounds, image_);
}

}  // namespace tavelo
