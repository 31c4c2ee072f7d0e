/*
 * Keeps one artwork loader per station row and publishes each picture under a prefixed slot in
 * ArtworkImages. During a rebuild source() carries loaders from loaders_ into next_, and
 * endRebuild() swaps the maps, so a row not asked for in between loses its loader and its image.
 */
#include "Tavelo/ui/views/RowLogos.h"

#include "Tavelo/ui/ArtworkLoader.h"
#include "Tavelo/ui/views/ArtworkImages.h"

#include <QGuiApplication>

#include <cmath>

namespace tavelo {

RowLogos::RowLogos(std::shared_ptr<ImageCache> cache, QString slotPrefix, std::function<void()> changed)
    : cache_(std::move(cache)), prefix_(std::move(slotPrefix)), changed_(std::move(changed)) {}

RowLogos::~RowLogos() {
    for (const auto& [id, loader] : loaders_) ArtworkImages::shared().set(slot(id), QImage());
}

QString RowLogos::slot(const std::string& id) const { return prefix_ + QString::fromStdString(id); }

QString RowLogos::source(const std::string& id, const std::optional<std::string>& logoURL, double drawnSize) {
    if (!cache_) return {};
    auto& loader = next_[id];
    const auto old = loaders_.find(id);
    // Reusing the old loader keeps its artwork and revision, so an unchanged row keeps its source
    // string.
    loader = old != loaders_.end() ? old->second : ArtworkLoader::create(cache_, changed_);
    // Kept at the size the row draws it on the sharpest screen.
    const qreal pixelRatio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // A 40 point logo at ratio 1.5 is kept at 60 pixels; rounding up avoids stretching it.
    loader->setMaxSide(static_cast<int>(std::ceil(drawnSize * pixelRatio)));
    loader->setKey(logoURL.value_or(""));
    const QString name = slot(id);
    if (!loader->artwork()) {
        // Empties the slot too, so a picture from an earlier key cannot linger.
        ArtworkImages::shared().set(name, QImage());
        return {};
    }
    ArtworkImages::shared().set(name, loader->artwork()->qimage());
    return QStringLiteral("image://artwork/") + name + QStringLiteral("?") + QString::number(loader->revision());
}

void RowLogos::endRebuild() {
    for (const auto& [id, loader] : loaders_) {
        if (!next_.count(id)) ArtworkImages::shared().set(slot(id), QImage());
    }
    loaders_ = std::move(next_);
    // A moved-from map has unspecified contents; the next rebuild must start empty.
    next_.clear();
}

}  // namespace tavelo
