#pragma once
// A rounded rectangle filled with a linear gradient from its top-left to its
// bottom-right corner: a Rectangle's gradient runs only along one axis. Painted,
// so the software scene graph draws it, with smooth corners.

#include <QColor>
#include <QQuickPaintedItem>

namespace tavelo {

class DiagonalGradientItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY changed)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY changed)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)

public:
    explicit DiagonalGradientItem(QQuickItem* parent = nullptr);
    QColor startColor() const { return start_; }
    void setStartColor(const QColor& color);
    QColor endColor() const { return end_; }
    void setEndColor(const QColor& color);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QColor start_;
    QColor end_;
    qreal radius_ = 0;
};

}  // namespace tavelo
