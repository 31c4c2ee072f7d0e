/*
 * Looks up a station's logo by file path and decodes it again when the file's inode, modification
 * time or size has changed. Hits move to the front of the list and new pictures enter there, so
 * the back holds the least recently used one.
 */
#include "TaveloWidgetMacExtension/LogoCache.h"

#include "Tavelo/integration/widget/HomeWidgetModel.h"

#include <sys/stat.h>

namespace tavelo {

QImage LogoCache::logo(const std::optional<std::filesystem::path>& container,
                       const std::optional<HomeWidgetStation>& station) {
    if (!station || !station->logoToken) return {};
    const auto path = homeWidgetLogoFileURL(container, station->id, *station->logoToken);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0) return {};
    // Seconds and nanoseconds are joined into one number: 5 s and 20 ns give 5,000,000,020.
    const long long modified = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path != *path) continue;
        if (it->inode == info.st_ino && it->modified == modified && it->size == info.st_size) {
            // Splicing relinks the node without copying the picture.
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().image;
        }
        // The iterator is invalid after the erase, so the loop must end here.
        entries_.erase(it);
        break;
    }
    ++decodes_;
    const auto decoded = readStationLogo(container, station);
    // The stamp was taken before reading. If the file is replaced in between, the next call sees a
    // mismatch and decodes again. An unreadable picture is kept as a null image, so it is not
    // retried while the file stays the same.
    entries_.push_front({*path, static_cast<unsigned long long>(info.st_ino), modified,
                         static_cast<long long>(info.st_size), decoded ? decoded->qimage() : QImage()});
    if (entries_.size() > kCapacity) entries_.pop_back();
    return entries_.front().image;
}

}  // namespace tavelo
