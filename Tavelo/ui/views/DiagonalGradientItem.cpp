/*
 * Paints a rounded rectangle with a two-colour gradient between opposite corners. Each setter that
 * sees a real change emits the shared changed() signal and asks for a repaint, and paint() reads
 * the stored values afresh.
 */
#include "Tavelo/ui/views/DiagonalGradientItem.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tavelo {

DiagonalGradientItem::DiagonalGradientItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void DiagonalGradientItem::setStartColor(const QColor& color) {
    if (color == start_) return;
    start_ = color;
    Q_EMIT changed();
    update();
}

void DiagonalGradientItem::setEndColor(const QColor& color) {
    if (color == end_) return;
    end_ = color;
    Q_EMIT changed();
    update();
}

void DiagonalGradientItem::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, radius_)) return;
    radius_ = radius;
    Q_EMIT changed();
    update();
}

void DiagonalGradientItem::paint(QPainter* painter) {
    if (width() <= 0 || height() <= 0) return;
    painter->setRenderHint(QPainter::Antialiasing);
    // The end point follows the item's size, so a 100 by 50 item runs from (0, 0) to (100, 50) and
    // the corners get the pure colours.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0, start_);
    gradient.setColorAt(1, end_);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
    painter->fillPath(shape, gradient);
}

}  // namespace tavelo
