#pragma once
// A vector image (an SVG from the resources or a file) drawn at the item's size
// times the screen's scale. Painted, not an Image: the title row's icon is the
// only picture the panel loads by URL, and an Image's texture outlived its window
// at exit under the software scene graph.

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>

namespace tavelo {

class VectorIconItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)

public:
    explicit VectorIconItem(QQuickItem* parent = nullptr);
    QUrl source() const { return source_; }
    void setSource(const QUrl& source);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();

private:
    QUrl source_;
    QImage rendered_;  // at the last painted size in pixels
};

}  // namespace tavelo
