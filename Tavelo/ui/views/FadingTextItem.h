#pragma once
// One line of text: drawn plainly when it fits, else from its start at full
// width, clipped, its last 15 % fading to transparent. No ellipsis, no wrap.

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>

namespace tavelo {

class FadingTextItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool fading READ fading NOTIFY changed)

public:
    explicit FadingTextItem(QQuickItem* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    QFont font() const { return font_; }
    void setFont(const QFont& font);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // Whether the text is wider than the item.
    bool fading() const;
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void relayout();
    QString text_;
    QFont font_;
    QColor color_ = Qt::black;
};

}  // namespace tavelo
