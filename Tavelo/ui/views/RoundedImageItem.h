#pragma once
// Artwork drawn aspect-filled (or, with `fit`, whole and centred) into a rounded
// rectangle; a painted item, so the software scene graph draws it and no shader
// effect is needed.

#include <QQuickPaintedItem>

namespace tavelo {

class RoundedImageItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool fit READ fit WRITE setFit NOTIFY fitChanged)

public:
    explicit RoundedImageItem(QQuickItem* parent = nullptr);
    QString source() const { return source_; }
    void setSource(const QString& source);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    bool fit() const { return fit_; }
    void setFit(bool fit);
    void paint(QPainter* painter) override;
    // Registered with the kit's other items by Appearance::registerTypes().

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();
    void fitChanged();

private:
    QString source_;
    qreal radius_ = 0;
    bool fit_ = false;
};

}  // namespace tavelo
