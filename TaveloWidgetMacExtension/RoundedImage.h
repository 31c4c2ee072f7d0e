#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace tavelo {

// A picture scaled to fill the item and cut to a rounded rectangle; drawn by
// QPainter so that it works on every scene-graph backend, the software one too.
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QVariant image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    explicit RoundedImage(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QVariant image() const { return image_; }
    // Anything but a QImage (nothing, undefined) clears the picture.
    void setImage(const QVariant& image);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    bool hasImage() const { return !image_.isNull(); }

Q_SIGNALS:
    void imageChanged();
    void radiusChanged();

private:
    QImage image_;
    qreal radius_ = 0;
};

}  // namespace tavelo
