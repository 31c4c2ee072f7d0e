/*
 * Paints the picture that ArtworkImages holds for `source`, clipped to rounded corners. The lookup
 * happens in paint(), and only a property change here asks for a repaint, so a new picture in the
 * same slot needs a source with a new revision.
 */
#include "Tavelo/ui/views/RoundedImageItem.h"

#include "Tavelo/ui/views/ArtworkImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QtQml>

namespace tavelo {

RoundedImageItem::RoundedImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void RoundedImageItem::setSource(const QString& source) {
    if (source == source_) return;
    source_ = source;
    Q_EMIT sourceChanged();
    update();
}

void RoundedImageItem::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_)) return;
    radius_ = radius;
    Q_EMIT radiusChanged();
    update();
}

void RoundedImageItem::setFit(bool fit) {
    if (fit == fit_) return;
    fit_ = fit;
    Q_EMIT fitChanged();
    update();
}

void RoundedImageItem::paint(QPainter* painter) {
    const QImage image = ArtworkImages::shared().get(source_);
    // An unknown or cleared slot yields a null image: nothing is painted, and the divisions below
    // never see a zero size.
    if (image.isNull() || width() <= 0 || height() <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
    painter->setClipPath(clip);
    // Aspect fill or fit, centred.
    const qreal across = width() / image.width(), down = height() / image.height();
    // A 200 by 100 image in a 100 by 100 item has ratios 0.5 and 1: fill draws it 200 wide from x
    // = -50, fit draws it 50 high from y = 25.
    const qreal scale = fit_ ? std::min(across, down) : std::max(across, down);
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    painter->drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), image);
}

}  // namespace tavelo
