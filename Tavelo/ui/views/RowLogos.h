#pragma once
// The logos of a list's station rows: one loader per row, kept across rebuilds,
// each published to the QML image provider under the list's own slot names and
// kept at the size its row draws it.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavelo {

class ArtworkLoader;
class ImageCache;

class RowLogos {
public:
    // `slotPrefix` keeps lists apart (a station may be in two); `changed` runs when a logo arrives.
    RowLogos(std::shared_ptr<ImageCache> cache, QString slotPrefix, std::function<void()> changed);
    ~RowLogos();
    RowLogos(const RowLogos&) = delete;
    RowLogos& operator=(const RowLogos&) = delete;

    // The row's image source, "" while it has none. Called for every row of a
    // rebuild, then `endRebuild()`.
    QString source(const std::string& id, const std::optional<std::string>& logoURL, double drawnSize);
    // Rows that left the list drop their loads and their images.
    void endRebuild();

private:
    QString slot(const std::string& id) const;

    std::shared_ptr<ImageCache> cache_;
    QString prefix_;
    std::function<void()> changed_;
    std::map<std::string, std::shared_ptr<ArtworkLoader>> loaders_, next_;  // by station id
};

}  // namespace tavelo
