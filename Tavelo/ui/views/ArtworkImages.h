#pragma once
// The squared artwork of the bar and the rows, by slot, for the QML items that
// draw it; sources read "image://artwork/<slot>?<revision>" so a new picture
// is a new source.

#include <QImage>
#include <QMutex>
#include <QString>

#include <map>

namespace tavelo {

class ArtworkImages {
public:
    static ArtworkImages& shared() {
        static ArtworkImages images;
        return images;
    }
    void set(const QString& slot, const QImage& image) {
        QMutexLocker lock(&mutex_);
        if (image.isNull()) {
            images_.erase(slot);
        } else {
            images_[slot] = image;
        }
    }
    // Accepts a slot or a whole "image://artwork/<slot>?<revision>" source.
    QImage get(const QString& source) const {
        QString slot = source.section(QLatin1Char('?'), 0, 0);
        if (slot.startsWith(QLatin1String("image://artwork/"))) slot = slot.mid(16);
        QMutexLocker lock(&mutex_);
        const auto it = images_.find(slot);
        return it == images_.end() ? QImage() : it->second;
    }

private:
    mutable QMutex mutex_;
    std::map<QString, QImage> images_;
};

}  // namespace tavelo
