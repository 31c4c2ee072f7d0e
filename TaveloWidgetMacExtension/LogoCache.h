#pragma once

#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"

#include <QImage>

#include <filesystem>
#include <list>
#include <optional>

namespace tavelo {

// Decoded station logos, one per file, decoded again only when the file is
// replaced (the application renames a new file over it: another inode, time or
// size). The widgets share it, so a logo shown twice is decoded and held once.
class LogoCache {
public:
    static constexpr std::size_t kCapacity = 16;  // more than every logo one snapshot shows

    // Null when the station has no logo, the file is absent or is no picture.
    QImage logo(const std::optional<std::filesystem::path>& container, const std::optional<HomeWidgetStation>& station);
    std::size_t decodeCount() const { return decodes_; }

private:
    struct Entry {
        std::filesystem::path path;
        unsigned long long inode = 0;
        long long modified = 0;
        long long size = 0;
        QImage image;
    };
    std::list<Entry> entries_;  // most recently used first
    std::size_t decodes_ = 0;
};

}  // namespace tavelo
