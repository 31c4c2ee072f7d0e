/*
 * Paints one line of text and fades its end when the item is too narrow. Text and font changes go
 * through relayout(), which measures the implicit size; fading() compares that with the actual
 * width, and paint() takes the plain or the masked path accordingly.
 */
#include "Tavelo/ui/views/FadingTextItem.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace tavelo {

FadingTextItem::FadingTextItem(QQuickItem* parent) : QQuickPaintedItem(parent) { relayout(); }

void FadingTextItem::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    relayout();
}

void FadingTextItem::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    relayout();
}

void FadingTextItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    Q_EMIT changed();
    update();
}

// Sets the implicit size before emitting changed(), because fading() is computed from it. Rounding
// up keeps a 100.2 wide text whole in a 101 wide item.
void FadingTextItem::relayout() {
    const QFontMetricsF metrics(font_);
    setImplicitWidth(std::ceil(metrics.horizontalAdvance(text_)));
    setImplicitHeight(std::ceil(metrics.height()));
    Q_EMIT changed();
    update();
}

void FadingTextItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A new width can flip fading(); a new height cannot.
    if (newGeometry.width() != oldGeometry.width()) Q_EMIT changed();
}

// Half a unit of slack absorbs fractional layout: a text of 101 stays plain at width 100.6 but
// fades at 100.
bool FadingTextItem::fading() const { return implicitWidth() > width() + 0.5; }

void FadingTextItem::paint(QPainter* painter) {
    if (text_.isEmpty() || width() <= 0 || height() <= 0) return;
    const QFontMetricsF metrics(font_);
    // drawText() takes a baseline, not a top edge: height 30, line height 20 and ascent 16 give 5
    // + 16 = 21.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    if (!fading()) {
        painter->setFont(font_);
        painter->setPen(color_);
        painter->drawText(QPointF(0, baseline), text_);
        return;
    }
    // Drawn into a layer, then masked: opaque to 85 % of the width, clear at the end.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage layer(QSize(std::ceil(width() * dpr), std::ceil(height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    // A new QImage has uninitialised pixels.
    layer.fill(Qt::transparent);
    {
        // Scoped so that this painter ends before the layer is drawn.
        QPainter p(&layer);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font_);
        p.setPen(color_);
        p.drawText(QPointF(0, baseline), text_);
        QLinearGradient mask(0, 0, width(), 0);
        mask.setColorAt(0, Qt::black);
        mask.setColorAt(0.85, Qt::black);
        mask.setColorAt(1.0, Qt::transparent);
        // Multiplies the layer by the mask's alpha; the mask's black never shows. Masking the
        // target painter directly would also erase what is already painted there.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(0, 0, width(), height()), mask);
    }
    painter->drawImage(QRectF(0, 0, width(), height()), layer);
}

}  // namespace tavelo
